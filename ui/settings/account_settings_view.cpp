/*
 * Builds the account pane's widgets once, in the constructor, and afterwards only applies a
 * freshly computed AccountPaneContent to them. Clicks go to the model or its sync controller and
 * change no widget themselves; the model's `changed` signal brings the outcome back through
 * refresh(), which ends by bringing the alerts into line. The sign-out question is the exception:
 * its button sets a flag of the pane and presents the alerts directly. Widgets and alerts have to
 * exist before the first refresh(), which uses them without null checks.
 */
#include "ui/settings/account_settings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/toolkit/busy_indicator.h"
#include "ui/settings/action_button_style.h"
#include "ui/settings/apple_sign_in_button.h"
#include "ui/settings/settings_card.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kTextSize = 13;
constexpr int kDetailSize = 11;
constexpr int kColumnSpacing = 10;
constexpr int kHeaderSpacing = 8;
constexpr int kSyncSpacing = 2;
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 8;
// The sign-in and action rows stand a little further from their neighbours than text rows.
constexpr int kButtonPaddingY = 10;
constexpr int kMinimumGap = 8;
constexpr int kSpinnerSize = 12;

// Red while enabled; a disabled widget keeps the palette's dimmed text.
void setErrorText(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, toolkit::errorText());
  palette.setColor(QPalette::Inactive, QPalette::WindowText, toolkit::errorText());
  widget.setPalette(palette);
}

// The text wraps because it is set at run time and may be long: the label then grows in height
// instead of asking for more width.
QLabel* wrappingLabel(int textSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(toolkit::systemFont(textSize));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

AccountSettingsView::AccountSettingsView(AccountSettingsModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* column = new QWidget;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(kColumnSpacing);

  auto* card = new SettingsCard(column);
  card->addRow(makeHeader());
  // Each member assigned from group() is the wrapper, divider included, so hiding it leaves no
  // stray line in the card.
  card->addRow(details_ = group(makeDetails()));
  stateMessage_ = makeMessageRow();
  toolkit::setSecondaryText(*stateMessage_.text);
  notice_ = makeMessageRow();
  setErrorText(*notice_.text);
  retryQuestion_ = makeMessageRow();
  retryQuestion_.text->setText(tr("Confirm with Apple once more to finish signing in."));
  // The loop copies the structs, but a copy holds the same two pointers, so the real rows are
  // added. The order of the list is their order on screen.
  for (const MessageRow& row : {stateMessage_, notice_, retryQuestion_}) card->addRow(row.group);
  card->addRow(signInRow_ = group(makeSignInRow()));
  card->addRow(actions_ = group(makeActionRow()));
  columnLayout->addWidget(card);

  // Stands outside the card and so has no group; refresh() shows and hides it by itself. A click
  // deletes nothing yet: it only asks the model for the confirmation, and the alert opens once the
  // content reports that request.
  delete_ = new SettingsRow(tr("Delete Account"), std::nullopt, SettingsRow::Accessory::none, column);
  delete_->setObjectName(QStringLiteral("account-delete"));
  setErrorText(*delete_);
  connect(delete_, &SettingsRow::clicked, this, [this] { model_.requestDeleteConfirmation(); });
  columnLayout->addWidget(delete_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SettingsSection(QStringLiteral("Account"), column, this));

  // Has to come before refresh(), whose last step dereferences all three alerts.
  makeAlerts();
  connect(&model_, &AccountSettingsModel::changed, this, &AccountSettingsView::refresh);
  refresh();
}

// A group of the card after the first: a divider above its content, shown and hidden as one.
QWidget* AccountSettingsView::group(QWidget* content) {
  // Made without a parent: the card takes ownership when addRow() puts the group into its layout,
  // just as the group takes over `content` here.
  auto* group = new QWidget;
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new SettingsDivider(group));
  layout->addWidget(content);
  return group;
}

QWidget* AccountSettingsView::makeHeader() {
  auto* header = new QWidget;
  // Set on the container, so the labels created inside it inherit the font.
  header->setFont(toolkit::systemFont(kTextSize));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  layout->setSpacing(kHeaderSpacing);
  layout->addWidget(new QLabel(tr("Apple Account"), header));
  layout->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  spinner_ = new BusyIndicator(header);
  spinner_->setFixedSize(kSpinnerSize, kSpinnerSize);
  layout->addWidget(spinner_);
  status_ = new QLabel(header);
  toolkit::setSecondaryText(*status_);
  layout->addWidget(status_);
  return header;
}

QWidget* AccountSettingsView::makeDetails() {
  auto* details = new QWidget;
  auto* layout = new QVBoxLayout(details);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  devices_ = new SettingsRow(QStringLiteral("Devices"), QString(), SettingsRow::Accessory::none, details);
  layout->addWidget(devices_);
  // group() draws a divider only above its whole content, so the one between the devices and the
  // sync block is added here.
  layout->addWidget(new SettingsDivider(details));

  auto* sync = new QWidget(details);
  auto* block = new QVBoxLayout(sync);
  block->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  block->setSpacing(kSyncSpacing);
  auto* line = new QHBoxLayout;
  line->setSpacing(kHeaderSpacing);
  auto* title = new QLabel(tr("Sync"), sync);
  title->setFont(toolkit::systemFont(kTextSize));
  syncBadge_ = new QLabel(sync);
  syncBadge_->setFont(toolkit::systemFont(kTextSize));
  toolkit::setSecondaryText(*syncBadge_);
  line->addWidget(title, 0, Qt::AlignBaseline);
  line->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  line->addWidget(syncBadge_, 0, Qt::AlignBaseline);
  block->addLayout(line);
  syncDetail_ = wrappingLabel(kDetailSize, sync);
  toolkit::setSecondaryText(*syncDetail_);
  block->addWidget(syncDetail_);
  layout->addWidget(sync);
  return details;
}

// Returns the wrapper together with its label because they are used apart: visibility is switched
// on the group, divider included, while texts and colours go to the label.
AccountSettingsView::MessageRow AccountSettingsView::makeMessageRow() {
  QLabel* text = wrappingLabel(kTextSize, nullptr);
  text->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  return MessageRow{group(text), text};
}

QWidget* AccountSettingsView::makeSignInRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(kPaddingX, kButtonPaddingY, kPaddingX, kButtonPaddingY);
  signIn_ = new AppleSignInButton(row);
  signIn_->setObjectName(QStringLiteral("account-sign-in"));
  signIn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(signIn_, &QPushButton::clicked, this, [this] { model_.signIn(); });
  layout->addWidget(signIn_);
  return row;
}

// The button has no parent until makeActionRow() adds it to the row's layout. A null `identifier`
// leaves it without an object name.
QPushButton* AccountSettingsView::actionButton(const QString& label, const char* identifier) {
  auto* button = new QPushButton(label);
  if (identifier) button->setObjectName(QString::fromLatin1(identifier));
  return button;
}

QWidget* AccountSettingsView::makeActionRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(kPaddingX, kButtonPaddingY, kPaddingX, kButtonPaddingY);
  layout->setSpacing(kHeaderSpacing);
  continue_ = actionButton(tr("Continue"), nullptr);
  // Shown by the same flag as the retry question above it, so the message and its button come and
  // go together.
  connect(continue_, &QPushButton::clicked, this, [this] { model_.resolveSignInRetry(true); });
  cancelSignIn_ = actionButton(tr("Cancel Sign In"), "account-cancel-sign-in");
  connect(cancelSignIn_, &QPushButton::clicked, this, [this] { model_.cancelSignIn(); });
  retryCheck_ = actionButton(tr("Retry Account Check"), nullptr);
  connect(retryCheck_, &QPushButton::clicked, this,
          [this] { model_.restore(QDateTime::currentDateTime()); });
  syncNow_ = actionButton(tr("Sync Now"), "account-sync-now");
  connect(syncNow_, &QPushButton::clicked, this, &AccountSettingsView::syncNow);
  refresh_ = actionButton(tr("Refresh"), nullptr);
  connect(refresh_, &QPushButton::clicked, this, [this] { model_.refreshProfile(); });
  signOut_ = actionButton(tr("Sign Out"), "account-sign-out");
  // Nothing in the model changes at this point, so no `changed` signal would open the alert; it is
  // presented here. signOutAnswered() clears the flag whatever the answer.
  connect(signOut_, &QPushButton::clicked, this, [this] {
    confirmingSignOut_ = true;
    presentAlerts();
  });
  for (QPushButton* button : {continue_, cancelSignIn_, retryCheck_, syncNow_, refresh_}) layout->addWidget(button);
  // Sign Out stands at the trailing edge; the others keep to the leading one.
  layout->addStretch(1);
  layout->addWidget(signOut_);
  // Has to follow the addWidget() calls: they make the row the parent of its six buttons, and
  // apply() reaches only buttons already inside the row.
  ActionButtonStyle::apply(*row);
  return row;
}

// Only while the model still allows it: the button may be pressed in the instant after it did not.
void AccountSettingsView::syncNow() {
  if (!model_.canSyncNow()) return;
  model_.analytics().record(AnalyticsEvent::manualSyncRequested());
  // The controller may be null; the press then starts no sync.
  if (AccountSyncController* controller = model_.syncController()) controller->syncNow();
}

// Applies a complete snapshot each time, not a difference, so it may run any number of times and
// in any state. `content_` is replaced first because presentAlerts() and content() read it too.
void AccountSettingsView::refresh() {
  content_ = AccountPaneContent::of(model_);
  const AccountPaneContent& shown = content_;
  status_->setText(shown.status);
  spinner_->setVisible(shown.busy);
  spinner_->setAccessibleName(shown.workingMessage);

  details_->setVisible(shown.detailsShown);
  devices_->setValue(shown.devices);
  syncBadge_->setText(shown.syncBadge);
  syncDetail_->setText(shown.syncDetail);

  // An absent text hides the row but leaves the old words in the label, unseen until the next text
  // replaces them. Presence alone decides: an empty but present string still shows its row.
  const auto message = [](const MessageRow& row, const std::optional<QString>& text) {
    if (text) row.text->setText(*text);
    row.group->setVisible(text.has_value());
  };
  message(stateMessage_, shown.stateMessage);
  message(notice_, shown.notice);
  retryQuestion_.group->setVisible(shown.asksSignInRetry);

  signInRow_->setVisible(shown.showsSignIn);
  signIn_->setEnabled(shown.signInEnabled);

  // The row and its buttons are switched separately, and a button made visible in a hidden row
  // stays unseen until the row appears. With `hasActions` and `detailsShown` true and the retry
  // and signing-in flags false, exactly Sync Now, Refresh and Sign Out are seen.
  actions_->setVisible(shown.hasActions);
  continue_->setVisible(shown.asksSignInRetry);
  cancelSignIn_->setVisible(shown.signingIn);
  retryCheck_->setVisible(shown.canRetry);
  for (QPushButton* button : {syncNow_, refresh_, signOut_}) button->setVisible(shown.detailsShown);
  syncNow_->setEnabled(shown.syncNowEnabled);
  refresh_->setEnabled(shown.refreshEnabled);
  signOut_->setEnabled(shown.signOutEnabled);

  // Deleting follows signing out: the row is enabled under the same condition as the Sign Out
  // button.
  delete_->setVisible(shown.detailsShown);
  delete_->setEnabled(shown.signOutEnabled);
  presentAlerts();
}

// Showing the pane brings no `changed` signal, so an alert whose flag was set while the pane was
// hidden is opened from here.
void AccountSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  presentAlerts();
}

// When the pane is hidden, isVisible() is already false here, so presentAlerts() hides whatever is
// open. The flags stay as they are, which lets showEvent() bring the alerts back.
void AccountSettingsView::hideEvent(QHideEvent* event) {
  presentAlerts();
  QWidget::hideEvent(event);
}

}  // namespace pallimer

#include "moc_account_settings_view.cpp"
