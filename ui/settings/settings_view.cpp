/*
 * Builds the settings window in one constructor pass and then keeps its size equal to what its
 * layout asks for. Sections are created top to bottom into one list, added to the column and
 * measured before the two hooks start watching the window. Clicks in the About card lead to the
 * about box or to a link opener taken from the environment. Showing the window and later layout
 * requests measure the height again.
 */
#include "ui/settings/settings_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/note_views/note_font_picker.h"
#include "ui/settings/account_settings_view.h"
#include "ui/settings/analytics_sharing_row.h"
#include "ui/settings/settings_card.h"
#include "ui/settings/settings_section.h"
#include "ui/toolkit/alert.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/light_palette.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kSectionSpacing = 18;
constexpr int kPadding = 20;

}  // namespace

// environment_ has to stay declared before the members built from it: their initializers read the
// stored copy, because the parameter has already been moved from.
SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      fontSelection_(new NoteFontSelection(environment_.defaults, environment_.analytics, this)),
      openReporter_(&environment_.analytics) {
  setWindowTitle(QStringLiteral("Settings"));
  QPalette palette = toolkit::lightPalette();
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSectionSpacing);
  sections_.append(new SettingsSection(QStringLiteral("General"), generalCard(), this));
  // With a model the pane takes index 1, between General and About; without one, About moves up to
  // that index.
  if (environment_.accountSettings) sections_.append(new AccountSettingsView(*environment_.accountSettings, this));
  sections_.append(new SettingsSection(QStringLiteral("About"), aboutCard(), this));
  for (QWidget* section : sections_) column->addWidget(section);
  fitHeight();

  initialFocus_.watch(this);
  openReporter_.watch(this);
}

QWidget* SettingsView::generalCard() {
  auto* card = new SettingsCard;
  auto* fontRow = new QWidget(card);
  auto* fontLayout = new QHBoxLayout(fontRow);
  fontLayout->setContentsMargins(SettingsRow::kPaddingX, SettingsRow::kPaddingY, SettingsRow::kPaddingX,
                                 SettingsRow::kPaddingY);
  fontLayout->setSpacing(SettingsRow::kSpacing);
  auto* fontTitle = new QLabel(QStringLiteral("Note Font"), fontRow);
  fontTitle->setFont(toolkit::systemFont(SettingsRow::kTextSize));
  auto* picker = new NoteFontPicker(*fontSelection_, fontRow);
  fontTitle->setBuddy(picker);
  fontLayout->addWidget(fontTitle);
  fontLayout->addStretch(1);
  fontLayout->addWidget(picker);
  card->addRow(fontRow);
  card->addRow(new SettingsDivider(card));
  card->addRow(new AnalyticsSharingRow(environment_.analytics, card));
  return card;
}

QWidget* SettingsView::aboutCard() {
  auto* card = new SettingsCard;
  about_ = new SettingsRow(QStringLiteral("About Pallimer"), std::nullopt, SettingsRow::Accessory::none, card);
  connect(about_, &SettingsRow::clicked, this, &SettingsView::showAbout);
  card->addRow(about_);
  // A link without a URL still gets its row and divider, but the row is disabled and left
  // unconnected. The URL is captured by value, so the click handler does not depend on the
  // argument, and openUrl is tested at click time.
  const auto linkRow = [this, card](const QString& title, const std::optional<QUrl>& url) {
    auto* row = new SettingsRow(title, std::nullopt, SettingsRow::Accessory::opensAway, card);
    row->setEnabled(url.has_value());
    if (url) {
      connect(row, &SettingsRow::clicked, this, [this, page = *url] {
        if (environment_.openUrl) {
          environment_.openUrl(page);
        } else {
          QDesktopServices::openUrl(page);
        }
      });
    }
    card->addRow(new SettingsDivider(card));
    card->addRow(row);
    return row;
  };
  privacy_ = linkRow(QStringLiteral("Privacy Policy"), environment_.links.privacyPolicy);
  license_ = linkRow(QStringLiteral("User License"), environment_.links.eula);
  return card;
}

void SettingsView::showAbout() {
  activateWindow();
  toolkit::showAboutBox(this);
}

// The window takes the column's ideal height at its fixed width.
void SettingsView::fitHeight() {
  setFixedWidth(kWidth);
  // The total includes the column's margins, so the sections themselves are measured at 440 - 2 *
  // 20 = 400 pixels of width.
  setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

void SettingsView::showEvent(QShowEvent* event) {
  fitHeight();
  QWidget::showEvent(event);
}

// The account pane grows and shrinks as rows come and go; the window follows.
bool SettingsView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Runs after the base class has handled the event. Setting an unchanged fixed size does nothing
  // in Qt, so this does not keep triggering itself.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

}  // namespace pallimer

#include "moc_settings_view.cpp"
