/*
 * Builds the archive column: a scrolling list of cards with a search box, an error block and
 * loading or empty notices laid over it. Typing, clearing and refreshing go to the model, and its
 * signals bring the result back to the widgets. Changes to the entries, query, loading state or
 * error all end in `placeChildren`, which sets positions by hand because the pieces overlap. The
 * error block scrolls with the cards, while the search box and notices stay in place.
 */
#include "ui/notes_window/archive_list.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/toolkit/colors.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kSearchFontSize = 12;
constexpr int kSearchPadding = 12;
constexpr int kSearchSpacing = 6;
constexpr int kSearchIconSize = 12;
constexpr int kErrorSpacing = 8;
constexpr int kErrorPadding = 20;
constexpr int kEmptySpacing = 8;
constexpr int kEmptyTitleSize = 14;
constexpr int kEmptySubtitleSize = 12;

// Leading and trailing insets of the search bar's strip. The window keeps its native title bar, so
// no traffic-light buttons share the strip: the insets are those of full screen in every window,
// making room for the sidebar toggle beside the bar while the editor is shown.
struct StripInsets {
  int leading;
  int trailing;
};

// In a column 300 wide, the insets leave the search box 240 with the toggle and 148 without it.
StripInsets stripInsets(bool showsSidebarToggle) {
  return showsSidebarToggle ? StripInsets{48, 12} : StripInsets{12, 140};
}

QToolButton* searchButton(const QString& symbol, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(toolkit::symbolIcon(symbol, toolkit::secondaryText()));
  button->setIconSize(QSize(kSearchIconSize, kSearchIconSize));
  button->setAccessibleName(name);
  // A click on the button leaves the keyboard focus where it was, for example in the search field.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

// `lastSelection_` starts from the model's selection, so a note already selected doesn't count as
// a new choice.
ArchiveList::ArchiveList(ArchiveModel& model, std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), model_(model), onSelect_(std::move(onSelect)), lastSelection_(model.selection()) {
  // Passes the member, since the parameter has already been moved from. The list comes first
  // because the error block needs its viewport as a parent.
  list_ = new ArchiveListView(model_, onSelect_, this);

  errorBlock_ = new QWidget(list_->viewport());
  auto* errorLayout = new QVBoxLayout(errorBlock_);
  errorLayout->setSpacing(kErrorSpacing);
  errorLayout->setContentsMargins(0, kErrorPadding, 0, kErrorPadding);
  errorMessage_ = new QLabel(errorBlock_);
  errorMessage_->setFont(toolkit::captionFont());
  errorMessage_->setAlignment(Qt::AlignCenter);
  errorMessage_->setWordWrap(true);
  toolkit::setSecondaryText(*errorMessage_);
  tryAgain_ = new QPushButton(QStringLiteral("Try Again"), errorBlock_);
  tryAgain_->setFlat(true);
  errorLayout->addWidget(errorMessage_);
  errorLayout->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  connect(tryAgain_, &QPushButton::clicked, &model_, &ArchiveModel::reload);

  loading_ = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loading_);
  auto* spinner = new QProgressBar(loading_);
  // An empty range makes the bar show a busy animation instead of a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(120);
  auto* loadingLabel = new QLabel(QStringLiteral("Loading archive…"), loading_);
  // `loadingText` finds the label by this name, as no member keeps it.
  loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
  loadingLabel->setAlignment(Qt::AlignCenter);
  toolkit::setSecondaryText(*loadingLabel);
  loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
  loadingLayout->addWidget(loadingLabel);

  emptyState_ = new QWidget(this);
  // Clicks and scrolling over the notice reach the list beneath.
  emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* emptyLayout = new QVBoxLayout(emptyState_);
  emptyLayout->setSpacing(kEmptySpacing);
  emptyTitle_ = new QLabel(emptyState_);
  QFont titleFont = toolkit::systemFont(kEmptyTitleSize);
  titleFont.setWeight(QFont::Medium);
  emptyTitle_->setFont(titleFont);
  emptySubtitle_ = new QLabel(emptyState_);
  emptySubtitle_->setFont(toolkit::systemFont(kEmptySubtitleSize));
  for (QLabel* label : {emptyTitle_, emptySubtitle_}) {
    label->setAlignment(Qt::AlignCenter);
    toolkit::setSecondaryText(*label);
    emptyLayout->addWidget(label);
  }

  searchBox_ = new toolkit::FloatingGlass(this);
  auto* searchLayout = new QHBoxLayout(searchBox_);
  searchLayout->setContentsMargins(kSearchPadding, 0, kSearchPadding, 0);
  // Keeps the layout from forcing a minimum size on the box, so `placeChildren` can make it as
  // narrow as the room allows.
  searchLayout->setSizeConstraint(QLayout::SetNoConstraint);
  searchLayout->setSpacing(kSearchSpacing);
  auto* magnifier = new QLabel(searchBox_);
  magnifier->setPixmap(toolkit::symbolPixmap(QStringLiteral("magnifyingglass"), kSearchIconSize, toolkit::secondaryText(),
                                             devicePixelRatioF()));
  searchField_ = new QLineEdit(searchBox_);
  searchField_->setFrame(false);
  searchField_->setFont(toolkit::systemFont(kSearchFontSize));
  searchField_->setPlaceholderText(QStringLiteral("Search archive"));
  searchField_->setAccessibleName(QStringLiteral("Search archive"));
  searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  clearButton_ = searchButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear archive search"), searchBox_);
  refreshButton_ = searchButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh Archive"), searchBox_);
  searchLayout->addWidget(magnifier);
  searchLayout->addWidget(searchField_, 1);
  searchLayout->addWidget(clearButton_);
  searchLayout->addWidget(refreshButton_);

  // `textEdited` reports the user's edits only, so text set by `showQuery` doesn't return to the
  // model as a new query.
  connect(searchField_, &QLineEdit::textEdited, &model_, &ArchiveModel::setQuery);
  connect(clearButton_, &QToolButton::clicked, this, [this] { model_.setQuery(QString()); });
  connect(refreshButton_, &QToolButton::clicked, &model_, &ArchiveModel::reload);
  // A replaced entry may keep its id with different text, so the old cuts must go before the rows
  // are shown again.
  connect(&model_, &ArchiveModel::entriesChanged, this, [this] {
    list_->cardDelegate().forgetCuts();
    showEntries();
  });
  // Cuts are kept here: a note that returns after a search reuses its measured height if width and
  // font are unchanged.
  connect(&model_, &ArchiveModel::queryChanged, this, [this] {
    showQuery();
    showEntries();
  });
  connect(&model_, &ArchiveModel::selectionChanged, this, &ArchiveList::selectionChanged);
  connect(&model_, &ArchiveModel::isLoadingChanged, this, &ArchiveList::showState);
  connect(&model_, &ArchiveModel::readErrorChanged, this, &ArchiveList::showState);
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ArchiveList::placeChildren);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);
  setAutoFillBackground(true);

  // The signals report later changes only, so the model's present query and state are shown once
  // here.
  showQuery();
  showState();
}

void ArchiveList::setShowsSidebarToggle(bool shows) {
  showsSidebarToggle_ = shows;
  placeChildren();
}

void ArchiveList::showEntries() {
  // The rows must be updated first, because `showState` counts them to choose the notice.
  list_->showEntries();
  showState();
}

void ArchiveList::showQuery() {
  const QString query = model_.query();
  // Setting the text moves the cursor to the end, so equal text is left alone; otherwise typing in
  // the middle of a query would make the cursor jump.
  if (searchField_->text() != query) searchField_->setText(query);
  clearButton_->setVisible(!query.isEmpty());
}

// The first rule that holds decides the overlay: loading with no entries at all, cards shown, the
// error block shown, else the empty state.
void ArchiveList::showState() {
  refreshButton_->setEnabled(!model_.isLoading());
  // During a reload with entries present, the cards stay and only the disabled refresh button
  // shows that loading is under way.
  const bool loading = model_.isLoading() && model_.entries().empty();
  const bool anyVisible = list_->rows().rowCount() > 0;
  const bool error = model_.readError().has_value();
  loading_->setVisible(loading);
  // With five entries and a query that matches none, nothing is loading and no row is visible, so
  // the notice reads "No matches", unless there is a read error.
  emptyState_->setVisible(!loading && !anyVisible && !error);
  const bool searching = !model_.query().isEmpty();
  emptyTitle_->setText(searching ? QStringLiteral("No matches") : QStringLiteral("Archive is empty"));
  emptySubtitle_->setText(searching ? QStringLiteral("Try another search.") : QStringLiteral("Archived notes will appear here."));
  // Depends on the error alone, so the block can also stand above cards that are still shown.
  errorBlock_->setVisible(error);
  if (error) errorMessage_->setText(QString::fromStdString(*model_.readError()));
  placeChildren();
}

// The callback runs only for a different, non-empty selection. Clearing is remembered too, so
// choosing the same note again afterwards counts as new. The value is stored before the callback,
// so a repeated signal during it doesn't report the same note twice.
void ArchiveList::selectionChanged() {
  list_->showSelection();
  const OptionalNoteID selection = model_.selection();
  const bool changed = selection != lastSelection_;
  lastSelection_ = selection;
  if (changed && selection && onSelect_) onSelect_();
}

// `isVisibleTo` asks whether the notice would show if this widget did, so the text can be read
// before the window is on screen.
QString ArchiveList::overlayTitle() const { return emptyState_->isVisibleTo(this) ? emptyTitle_->text() : QString(); }

QString ArchiveList::overlaySubtitle() const {
  return emptyState_->isVisibleTo(this) ? emptySubtitle_->text() : QString();
}

QString ArchiveList::loadingText() const {
  return loading_->isVisibleTo(this) ? loading_->findChild<QLabel*>(QStringLiteral("loadingLabel"))->text() : QString();
}

QString ArchiveList::errorText() const { return errorBlock_->isVisibleTo(this) ? errorMessage_->text() : QString(); }

void ArchiveList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void ArchiveList::placeChildren() {
  list_->setGeometry(rect());
  const int errorHeight = errorBlock_->isVisibleTo(this) ? errorBlock_->sizeHint().height() : 0;
  // Follows the scroll position: scrolled down by 30, the block's top moves from 46 to 16, and
  // further scrolling takes it above the edge.
  const int errorTop = static_cast<int>(ArchiveCardDelegate::kTopSpace) - list_->verticalScrollBar()->value();
  errorBlock_->setGeometry(0, errorTop, list_->viewport()->width(), errorHeight);
  // The first card makes room for the block. A block 80 high ends at 126, and the card starts at
  // 46 + 80 + 22 = 148.
  const double leading = errorHeight > 0 ? errorHeight + ArchiveCardDelegate::kSpacing : 0;
  // A new layout can move the scroll bar, whose signal calls this method again. Storing the space
  // first and comparing it here ends that loop.
  if (leading != list_->cardDelegate().leadingSpace()) {
    list_->cardDelegate().setLeadingSpace(leading);
    list_->doItemsLayout();
  }
  for (QWidget* overlay : {loading_, emptyState_}) {
    // Bounded by the column, so the centred notice can't start at a negative position.
    const QSize size = overlay->sizeHint().boundedTo(this->size());
    overlay->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
  }
  const StripInsets insets = stripInsets(showsSidebarToggle_);
  // A column narrower than the insets gives 0 instead of a negative width.
  const int room = std::max(0, width() - insets.leading - insets.trailing);
  searchBox_->setGeometry(insets.leading, (kSearchRowHeight - kSearchBoxHeight) / 2,
                          std::min(room, kSearchBoxMaximumWidth), kSearchBoxHeight);
  // The list covers the whole column, so the search box has to be lifted above it and the notices.
  searchBox_->raise();
}

}  // namespace pallimer

#include "moc_archive_list.cpp"
