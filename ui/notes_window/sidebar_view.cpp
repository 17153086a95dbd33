/*
 * Mirrors the note store in widgets: typing, clearing and clicks are written to the store's
 * models, and the view changes when their signals come back. A query change refreshes the field
 * and then the notes, and each refresh of the notes ends by deciding whether the empty state
 * shows. The constructor connects the signals and then runs the same refreshes once, so a store
 * filled earlier is shown at once. All geometry is worked out in one place, from the widget's size
 * and the toggle flag.
 */
#include "ui/notes_window/sidebar_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/note_store/note_search.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/symbol_icon.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kSidebarSearchFontSize = 12;
constexpr int kSidebarSearchPadding = 12;
constexpr int kSidebarSearchSpacing = 6;
constexpr int kSidebarSearchIconSize = 12;
constexpr int kToggleInset = 48;
constexpr int kPlainInset = 12;
constexpr int kEmptyIconSize = 40;

}  // namespace

SidebarView::SidebarView(NoteStore& store, PaneFocus& paneFocus, SidebarActions actions, QWidget* parent)
    : QWidget(parent), store_(store) {
  // The callbacks go to the timeline when it is built, so they are filled in first. Opening and
  // selecting write to the store's list; the highlight follows through selectionChanged.
  NoteTimelineActions timelineActions;
  timelineActions.onOpen = [this](const document::Uuid& id) { store_.list().selectFromTimeline(id); };
  timelineActions.writeSelection = [this](const document::Uuid& id) { store_.list().setSelection(id); };
  timelineActions.onBackgroundTap = std::move(actions.onDeselect);
  timelineActions.onArchive = std::move(actions.onArchive);
  timelineActions.canArchive = [this](const document::Uuid& id) { return store_.canArchive(id); };
  timeline_ = new NoteTimelineView(paneFocus, std::move(timelineActions), this);

  emptyState_ = new QWidget(this);
  // The empty state lies over the timeline, so clicks must pass through it for a background click
  // to reach the timeline still.
  emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* emptyLayout = new QVBoxLayout(emptyState_);
  emptyIcon_ = new QLabel(emptyState_);
  emptyTitle_ = new QLabel(emptyState_);
  emptyDescription_ = new QLabel(emptyState_);
  QFont titleFont = toolkit::systemFont(17);
  titleFont.setWeight(QFont::DemiBold);
  emptyTitle_->setFont(titleFont);
  emptyDescription_->setWordWrap(true);
  toolkit::setSecondaryText(*emptyDescription_);
  for (QLabel* label : {emptyIcon_, emptyTitle_, emptyDescription_}) {
    label->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(label);
  }

  searchBox_ = new toolkit::FloatingGlass(this);
  auto* searchLayout = new QHBoxLayout(searchBox_);
  searchLayout->setContentsMargins(kSidebarSearchPadding, 0, kSidebarSearchPadding, 0);
  searchLayout->setSizeConstraint(QLayout::SetNoConstraint);  // the sidebar sizes the box
  searchLayout->setSpacing(kSidebarSearchSpacing);
  auto* magnifier = new QLabel(searchBox_);
  magnifier->setPixmap(toolkit::symbolPixmap(QStringLiteral("magnifyingglass"), kSidebarSearchIconSize,
                                             toolkit::secondaryText(), devicePixelRatioF()));
  searchField_ = new QLineEdit(searchBox_);
  searchField_->setFrame(false);
  searchField_->setFont(toolkit::systemFont(kSidebarSearchFontSize));
  searchField_->setPlaceholderText(QStringLiteral("Search notes"));
  searchField_->setAccessibleName(QStringLiteral("Search notes"));
  searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
  searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  clearButton_ = new QToolButton(searchBox_);
  clearButton_->setAutoRaise(true);
  clearButton_->setIcon(toolkit::symbolIcon(QStringLiteral("xmark.circle.fill"), toolkit::secondaryText()));
  clearButton_->setIconSize(QSize(kSidebarSearchIconSize, kSidebarSearchIconSize));
  clearButton_->setAccessibleName(QStringLiteral("Clear search"));
  // Without focus of its own, the button leaves the keyboard in the search field, and typing can
  // go on after a clear.
  clearButton_->setFocusPolicy(Qt::NoFocus);
  searchLayout->addWidget(magnifier);
  searchLayout->addWidget(searchField_, 1);
  searchLayout->addWidget(clearButton_);

  // textEdited reports only the user's edits, not setText, so showQuery can fill the field without
  // writing the query back to the store.
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { store_.list().setQuery(text); });
  // The field is not cleared here: the empty query comes back through queryChanged, and showQuery
  // empties the field and hides the button.
  connect(clearButton_, &QToolButton::clicked, this, [this] { store_.list().setQuery(QString()); });
  connect(&store_.list(), &NotesListModel::notesChanged, this, &SidebarView::showNotes);
  // Pending removals decide which list showNotes takes, so a change in them alone must refresh the
  // notes.
  connect(&store_.list(), &NotesListModel::pendingRemovalChanged, this, &SidebarView::showNotes);
  // These three signals can change whether the library is editable without any change to the
  // notes, so only the empty state is decided again.
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged, this, &SidebarView::showEmptyState);
  connect(&store_, &NoteStore::isDatabaseReadyChanged, this, &SidebarView::showEmptyState);
  connect(&store_.recovery(), &LibraryRecoveryModel::isLibraryRecoveryBusyChanged, this, &SidebarView::showEmptyState);
  connect(&store_.list(), &NotesListModel::queryChanged, this, [this] {
    showQuery();
    showNotes();
  });
  connect(&store_.list(), &NotesListModel::selectionChanged, this,
          [this] { timeline_->setSelectedNote(store_.list().selection()); });
  connect(&store_.links(), &NoteLinkRouter::openedNoteLinkChanged, this,
          [this] { timeline_->setNoteLinkOpening(store_.links().openedNoteLink()); });

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toolkit::notePage());
  setPalette(palette);
  setAutoFillBackground(true);

  // The signals report later changes only, so the present state is read once here, after the
  // connections are made.
  showQuery();
  showNotes();
  timeline_->setSelectedNote(store_.list().selection());
  timeline_->setNoteLinkOpening(store_.links().openedNoteLink());
}

void SidebarView::setShowsSidebarToggle(bool shows) {
  showsSidebarToggle_ = shows;
  placeChildren();
}

// With no search and nothing being archived every note is shown: the store's list is followed as it
// is, without the new list (and index) that filtering makes.
void SidebarView::showNotes() {
  // The folded query is tested, not the typed text, so a text that folds to nothing also takes the
  // unfiltered list.
  if (store_.list().pendingRemoval().empty() && NoteSearch::foldedQuery(store_.list().query().toStdString()).empty()) {
    timeline_->setNotes(store_.list().notes());
  } else {
    timeline_->setNotes(store_.list().filteredNotes());
  }
  // Must follow setNotes, because the empty state is decided by the timeline's row count.
  showEmptyState();
}

void SidebarView::showQuery() {
  const QString query = store_.list().query();
  // Setting the same text again would move the cursor to the end, so a user typing in the middle
  // of a word would lose their place after each key.
  if (searchField_->text() != query) searchField_->setText(query);
  clearButton_->setVisible(!query.isEmpty());
}

// Only a library open for editing has notes to speak of: no invitation to write a first one in a
// window without a library, behind the recovery alert, or before the library has loaded.
void SidebarView::showEmptyState() {
  const bool empty = timeline_->timelineModel().rowCount() == 0 && store_.canEditLibrary();
  emptyState_->setVisible(empty);
  // The labels keep their last text while hidden, which is why emptyTitle and emptyDescription
  // check visibility before they return it.
  if (!empty) return;
  const QString query = store_.list().query();
  const bool searching = !query.isEmpty();
  emptyIcon_->setPixmap(toolkit::symbolPixmap(searching ? QStringLiteral("magnifyingglass") : QStringLiteral("note.text"),
                                              kEmptyIconSize, toolkit::secondaryText(), devicePixelRatioF()));
  emptyTitle_->setText(searching ? QStringLiteral("No Matches") : QStringLiteral("No Notes"));
  emptyDescription_->setText(searching ? QStringLiteral("No note contains \u201C") + query + QStringLiteral("\u201D.")
                                       : QStringLiteral("Press Ctrl+N to create your first note."));
  // New text changes the size hint that the centring uses, so the empty state has to be placed
  // again.
  placeChildren();
}

// isVisibleTo asks whether the widget would show if the sidebar did, so the answer is right even
// before the window is on screen.
QString SidebarView::emptyTitle() const { return emptyState_->isVisibleTo(this) ? emptyTitle_->text() : QString(); }

QString SidebarView::emptyDescription() const {
  return emptyState_->isVisibleTo(this) ? emptyDescription_->text() : QString();
}

int SidebarView::leadingInset() const { return showsSidebarToggle_ ? kToggleInset : kPlainInset; }

void SidebarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

// Places everything by hand, since the children overlap: the timeline fills the widget, the empty
// state is centred at its hinted size, cut to the widget's, and the search box lies on top.
void SidebarView::placeChildren() {
  timeline_->setGeometry(rect());
  const QSize emptySize = emptyState_->sizeHint().boundedTo(size());
  emptyState_->setGeometry(QRect(QPoint((width() - emptySize.width()) / 2, (height() - emptySize.height()) / 2), emptySize));
  // At 600 wide with the toggle, 600 - 48 - 140 leaves 412 for the box; at 700 it would be 512, so
  // the maximum of 430 applies. A sidebar narrower than the two insets gives 0 rather than a
  // negative width.
  const int room = std::max(0, width() - leadingInset() - kTrailingInset);
  const int boxWidth = std::min(room, kSearchBoxMaximumWidth);
  // The box is centred in the 52 high search row, so its top is at (52 - 28) / 2 = 12.
  searchBox_->setGeometry(leadingInset(), (kSearchRowHeight - kSearchBoxHeight) / 2, boxWidth, kSearchBoxHeight);
  searchBox_->raise();
}

}  // namespace pallimer

#include "moc_sidebar_view.cpp"
