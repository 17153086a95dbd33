/*
 * Lays out the notes window: a split that shows either the live list and editor or the archive's
 * list and preview, floating controls above it and an error strip below. Pane state makes a round
 * trip through the stored defaults: the commands only write to panes_, and the defaults' change
 * signal leads back to defaultsChanged(), which lays the panes out and adjusts the focus. The
 * archive model decides which pair of panes shows. Signals from the store drive the selection,
 * note link openings, the error strip and the link alert.
 */
#include "ui/app/content_view.h"

#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/toggle_editor.h"
#include "ui/note_views/markdown_share_button.h"
#include "ui/toolkit/alert.h"
#include "ui/toolkit/colors.h"
#include "ui/toolkit/reduce_motion.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kErrorStripPadding = 8;

// Text of spaces and line breaks alone counts as blank. A document that can't be edited is never
// blank here, whatever it holds.
bool isBlankEditable(const document::Note& note) {
  return note.document.isEditable() && QString::fromStdString(note.document.plainText()).trimmed().isEmpty();
}

}  // namespace

// A null archiveModel makes the view own one; otherwise archive_ points at the caller's. Because
// later members read earlier ones, ownArchive_ has to be initialised before archive_, and panes_
// before editorCollapsed_. The signals are connected only after the child widgets exist, since the
// handlers use them without a null test.
ContentView::ContentView(NoteStore& store, platform::UserDefaults& defaults, Analytics& analytics,
                         ArchiveModel* archiveModel, QWidget* parent)
    : QWidget(parent),
      store_(store),
      analytics_(analytics),
      panes_(defaults),
      ownArchive_(archiveModel ? nullptr : std::make_unique<ArchiveModel>(&analytics)),
      archive_(archiveModel ? archiveModel : ownArchive_.get()),
      fontSelection_(defaults, analytics),
      editorCollapsed_(panes_.editorCollapsed()) {
  const bool reducesMotion = toolkit::platformReducesMotion();
  split_ = new SplitPane(this);
  split_->setMinimumWidths(kMinimumPaneWidth, kMinimumPaneWidth);
  split_->setReduceMotion(reducesMotion);
  archive_->attach(store_);
  archive_->setWindow(this);
  sidebar_ = new SidebarView(store_, paneFocus_, {[this] { clearSelection(); }, [this](const document::Uuid& id) {
                                                   archive_->archive(id, AnalyticsArchiveVia::contextMenu);
                                                 }});
  sidebar_->setReduceMotion(reducesMotion);
  detail_ = new DetailView(store_, paneFocus_, analytics);
  archiveList_ = new ArchiveList(*archive_, [this] { panes_.setEditorCollapsed(false); });
  archiveList_->setReduceMotion(reducesMotion);
  archivePreview_ = new ArchivePreview(*archive_);
  for (QWidget* pane : {static_cast<QWidget*>(sidebar_), static_cast<QWidget*>(detail_),
                        static_cast<QWidget*>(archiveList_), static_cast<QWidget*>(archivePreview_)}) {
    // Changing a widget's parent hides it, so the pair in use has to be made visible afterwards,
    // which showPanes() does.
    pane->setParent(split_);
  }
  connect(split_, &SplitPane::fractionChanged, this, [this](double fraction) { panes_.setSplitFraction(fraction); });

  errorStrip_ = new QLabel(this);
  errorStrip_->setFont(toolkit::captionFont());
  errorStrip_->setWordWrap(true);
  errorStrip_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  errorStrip_->setContentsMargins(kErrorStripPadding, kErrorStripPadding, kErrorStripPadding, kErrorStripPadding);
  // A plain label leaves its background unpainted; without this the Window colour set below would
  // not show.
  errorStrip_->setAutoFillBackground(true);
  QPalette strip = errorStrip_->palette();
  strip.setColor(QPalette::Window, toolkit::notePage());
  strip.setColor(QPalette::WindowText, toolkit::errorText());
  errorStrip_->setPalette(strip);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Only the split stretches, so the strip gets just the height its wrapped text needs, and none
  // while hidden.
  layout->addWidget(split_, 1);
  layout->addWidget(errorStrip_);

  auto* share = new MarkdownShareButton(store_, MarkdownShareEnvironment{&analytics, nullptr});
  controls_ = new FloatingControls(
      *this, {[this] { toggleNotes(); }, [this] { toggleArchive(); }, [this] { newNote(); }, [this] { toggleEditor(); }},
      *share);

  connect(&defaults, &platform::UserDefaults::changed, this, &ContentView::defaultsChanged);
  connect(&fontSelection_, &NoteFontSelection::styleChanged, this, [this](document::NoteFontStyle style) {
    sidebar_->setFontStyle(style);
    detail_->setFontStyle(style);
    archiveList_->setFontStyle(style);
    archivePreview_->setFontStyle(style);
  });
  connect(archive_, &ArchiveModel::isArchiveChanged, this, &ContentView::showPanes);
  connect(&store_.list(), &NotesListModel::selectionChanged, this, &ContentView::selectionChanged);
  connect(&store_.links(), &NoteLinkRouter::openedNoteLinkChanged, this, &ContentView::openedNoteLinkChanged);
  connect(&store_, &NoteStore::lastErrorChanged, this, &ContentView::showErrorStrip);
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged, this, &ContentView::showErrorStrip);
  connect(&store_.links(), &NoteLinkRouter::noteLinkAlertChanged, this, &ContentView::showNoteLinkAlert);

  // The connection above reports later changes only, so the current style is handed out once here.
  // The three calls that follow do the same for the mode, the error and the alert.
  sidebar_->setFontStyle(fontSelection_.style());
  detail_->setFontStyle(fontSelection_.style());
  archiveList_->setFontStyle(fontSelection_.style());
  archivePreview_->setFontStyle(fontSelection_.style());
  showPanes();
  showErrorStrip();
  showNoteLinkAlert();
  // A note made before this window came (New Note from the settings window) takes the keys, as one
  // made in the window does.
  focusBlankSelection();
  // An opening the store already holds is handled as the view comes on screen.
  QTimer::singleShot(0, this, &ContentView::openedNoteLinkChanged);
}

// The archive model may be the caller's and outlive this view, so its own destruction can't be
// relied on to stop it.
ContentView::~ContentView() { archive_->stop(); }

// The live panes or the archive panes, by the archive model's mode.
void ContentView::showPanes() {
  const bool isArchive = archive_->isArchive();
  QWidget* leading = isArchive ? static_cast<QWidget*>(archiveList_) : sidebar_;
  QWidget* trailing = isArchive ? static_cast<QWidget*>(archivePreview_) : detail_;
  for (QWidget* pane : {static_cast<QWidget*>(sidebar_), static_cast<QWidget*>(detail_),
                        static_cast<QWidget*>(archiveList_), static_cast<QWidget*>(archivePreview_)}) {
    pane->setVisible(pane == leading || pane == trailing);
  }
  split_->setLeading(leading);
  split_->setTrailing(trailing);
  // The controls depend on the mode as well as on the defaults, so a swap of panes needs a full
  // pass.
  applyPaneDefaults();
}

// Takes the layout from the stored defaults, not from the widgets, so it can be repeated at will.
// It leaves editorCollapsed_ and the focus alone; defaultsChanged() sees to those.
void ContentView::applyPaneDefaults() {
  const bool sidebarCollapsed = panes_.sidebarCollapsed();
  const bool editorCollapsed = panes_.editorCollapsed();
  split_->setFraction(panes_.splitFraction());
  split_->setLeadingCollapsed(sidebarCollapsed);
  split_->setTrailingCollapsed(editorCollapsed);
  // The wider minimum is needed only while both panes are open; with either one collapsed, a
  // single pane's width is enough.
  setMinimumWidth(sidebarCollapsed || editorCollapsed ? kMinimumPaneWidth : kMinimumWidthBothPanes);
  sidebar_->setShowsSidebarToggle(!editorCollapsed);
  archiveList_->setShowsSidebarToggle(!editorCollapsed);
  controls_->update({sidebarCollapsed, editorCollapsed, archive_->isArchive()});
  placeControls();
}

void ContentView::defaultsChanged(const QString& key) {
  if (key == PaneDefaults::kSplitFraction) {
    // A drag has placed the panes already; a write from elsewhere places them now.
    if (split_->fraction() != panes_.splitFraction()) split_->setFraction(panes_.splitFraction());
    return;
  }
  if (key != PaneDefaults::kSidebarCollapsed && key != PaneDefaults::kEditorCollapsed) return;
  applyPaneDefaults();
  const bool editorCollapsed = panes_.editorCollapsed();
  // editorCollapsed_ is the value last acted on. A change of the sidebar key alone therefore lays
  // the panes out but doesn't move the focus.
  if (editorCollapsed == editorCollapsed_) return;
  editorCollapsed_ = editorCollapsed;
  editorCollapsedChanged();
}

void ContentView::selectionChanged() {
  if (!store_.list().selection()) return;
  // Has to come before focusBlankSelection(), which gives up while the editor is collapsed.
  panes_.setEditorCollapsed(false);
  focusBlankSelection();
}

void ContentView::focusBlankSelection() {
  const OptionalNoteID selection = store_.list().selection();
  if (!selection || panes_.editorCollapsed()) return;
  // The selected ID may have no position in the list; then there is no note to examine and the
  // focus stays put.
  const auto position = store_.list().index(selection);
  if (!position || !isBlankEditable(store_.list().notes()[*position])) return;
  // Now, not on a later turn: keys queued behind the command that made the note belong in it.
  paneFocus_.set(Pane::editor);
}

// Collapsing drops the focus. Expanding sends it to the sidebar only when nothing is selected;
// with a selection, the code that opened the editor decides.
void ContentView::editorCollapsedChanged() {
  if (editorCollapsed_) {
    paneFocus_.set(std::nullopt);
  } else if (!store_.list().selection()) {
    paneFocus_.set(Pane::sidebar);
  }
}

void ContentView::openedNoteLinkChanged() {
  const OptionalNoteLinkOpening opening = store_.links().openedNoteLink();
  // An opening whose note isn't the selected one is left unconsumed.
  if (!opening || store_.list().selection() != opening->noteID) return;
  // The editor that is to take the focus belongs to the live panes, so the archive has to give way
  // first.
  if (archive_->isArchive()) archive_->showNotes(false);
  panes_.setEditorCollapsed(false);
  // Works on a copy of the opening, one turn later. If another link or selection has come in
  // between, the comparison fails and nothing is focused or consumed. With this view as the
  // context, the call is dropped if the view is destroyed first.
  QTimer::singleShot(0, this, [this, opening = *opening] {
    if (store_.links().openedNoteLink() != opening || store_.list().selection() != opening.noteID) return;
    paneFocus_.set(Pane::editor);
    store_.links().consumeOpenedNoteLink(opening);
  });
}

void ContentView::clearSelection() {
  // Editing is finished first, while the note is still the selected one.
  ArchiveModel::finishEditing(window());
  paneFocus_.set(Pane::sidebar);
  store_.list().setSelection(std::nullopt);
  // selectionChanged() returns early on an empty selection, so the editor has to be opened here.
  panes_.setEditorCollapsed(false);
}

void ContentView::toggleNotes() {
  analytics_.record(AnalyticsEvent::paneToggled(AnalyticsPane::notes));
  panes_.setSidebarCollapsed(!panes_.sidebarCollapsed());
}

void ContentView::toggleArchive() {
  if (archive_->isArchive()) {
    archive_->showNotes(true);
    return;
  }
  archive_->showArchive();
  // paneFocus_ is shared with the live sidebar and editor only, and the archive puts other panes
  // in their place.
  paneFocus_.set(std::nullopt);
  // The archive list takes the leading side, where a collapsed sidebar would keep it out of sight.
  panes_.setSidebarCollapsed(false);
}

void ContentView::newNote() {
  archive_->newNote();
  panes_.setEditorCollapsed(false);
  // Set last, because expanding the editor with nothing selected sends the focus to the sidebar.
  paneFocus_.set(Pane::editor);
}

void ContentView::toggleEditor() {
  // The qualified name is needed: unqualified, the member function would hide the free one.
  panes_.setEditorCollapsed(pallimer::toggleEditor(panes_.editorCollapsed(), store_, &analytics_));
}

// Hidden while a recovery issue is pending, whatever the last error holds.
void ContentView::showErrorStrip() {
  const OptionalMessage& error = store_.lastError();
  const bool shows = !store_.recovery().libraryRecoveryIssue() && error.has_value();
  if (shows) {
    errorStrip_->setText(QString::fromStdString(*error));
    errorStrip_->setAccessibleName(errorStrip_->text());
  }
  errorStrip_->setVisible(shows);
}

// One alert per value: a new value replaces the alert on screen, none closes it.
void ContentView::showNoteLinkAlert() {
  if (alert_) {
    // Closing a visible alert emits finished, whose handler would clear the value that has just
    // arrived; hence the disconnect before the close.
    alert_->disconnect(this);
    alert_->close();
    // Deletion is deferred because this can run inside the alert's own finished signal, when its
    // handler below clears the value.
    alert_->deleteLater();
  }
  const OptionalNoteLinkAlert& value = store_.links().noteLinkAlert();
  if (!value) return;
  alert_ = toolkit::makeAlert(QString::fromUtf8(document::title(*value)), QString::fromUtf8(document::message(*value)),
                              this);
  alert_->addButton(QMessageBox::Ok);
  alert_->setWindowModality(Qt::WindowModal);
  alert_->setDefaultButton(QMessageBox::Ok);
  connect(alert_, &QMessageBox::finished, this, [this] { store_.links().setNoteLinkAlert(std::nullopt); });
  // Returns at once instead of running a nested event loop; the dismissal arrives through
  // finished.
  alert_->open();
}

void ContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeControls();
}

// The controls lie outside the layout, so every resize and every pane layout has to place them
// again. At a width of 800 they get the rectangle from (0, 0), 800 wide and one row high.
void ContentView::placeControls() { controls_->place(QRect(0, 0, width(), FloatingControls::kRowHeight)); }

}  // namespace pallimer

#include "moc_content_view.cpp"
