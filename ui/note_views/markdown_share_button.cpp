/*
 * Drives a share from the press: share() exports the selected note and hands the result to a
 * MarkdownShareSession, which runs by itself from there. Errors from either stage end in
 * showAlert(), the session's through a callback. The button keeps no hold on running sessions.
 */
#include "ui/note_views/markdown_share_button.h"

#include <QMessageBox>

#include "document/note_export/note_markdown_export.h"
#include "ui/note_views/markdown_share_session.h"
#include "ui/toolkit/alert.h"
#include "ui/toolkit/symbol_icon.h"

namespace pallimer {
namespace {

const QString kAlertTitle = QStringLiteral("Unable to Export Markdown");
constexpr int kSide = 28;

}  // namespace

MarkdownShareButton::MarkdownShareButton(NoteStore& store, MarkdownShareEnvironment environment, QWidget* parent)
    : QToolButton(parent),
      store_(store),
      analytics_(environment.analytics ? *environment.analytics : Analytics::shared()),
      chooser_(environment.chooser ? std::move(environment.chooser) : fileDialogSaveLocationChooser()) {
  setObjectName(QStringLiteral("shareNote"));
  setToolTip(QStringLiteral("Share the selected note"));
  setAccessibleName(QStringLiteral("Share"));
  setIcon(toolkit::symbolIcon(QStringLiteral("square.and.arrow.up"), Qt::black));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setAutoRaise(true);
  setFixedSize(kSide, kSide);
  // On press, not release, so that the menu opens as a menu does.
  connect(this, &QAbstractButton::pressed, this, &MarkdownShareButton::share);
  // The selected note can come or go with either signal, so both recheck it; the direct call after
  // them sets the state at the start.
  connect(&store_.list(), &NotesListModel::selectionChanged, this, &MarkdownShareButton::updateEnabled);
  connect(&store_.list(), &NotesListModel::notesChanged, this, &MarkdownShareButton::updateEnabled);
  updateEnabled();
}

void MarkdownShareButton::updateEnabled() { setEnabled(store_.list().selectedNote().has_value()); }

void MarkdownShareButton::share() {
  const std::optional<document::Note> note = store_.list().selectedNote();
  if (!note) return;
  // The export reads the titles of linked notes from a list of its own.
  auto exported = document::NoteMarkdownExport::make(*note, copiesOf(store_.list().notes().shared()));
  if (!exported) {
    // Every failed press reports once.
    analytics_.record(AnalyticsEvent::error(AnalyticsError::exportFailed));
    // On this path there is no menu whose hiding would raise the button, so it is raised by hand
    // before the alert opens.
    setDown(false);
    return showAlert(QString::fromStdString(document::description(exported.error())));
  }
  // The session is not a child of the button and can outlive it while the save dialog is open, so
  // the callback holds a QPointer and drops the message once the button is gone.
  MarkdownShareSession::start(std::move(*exported), *this, analytics_, chooser_,
                              [button = QPointer(this)](const QString& message) {
                                if (button) button->showAlert(message);
                              });
}

void MarkdownShareButton::showAlert(const QString& message) {
  // While an alert is up, a further failure replaces its text instead of stacking a second one.
  // Closing deletes the alert, which clears the QPointer, so the next failure builds a new one.
  if (alert_) return alert_->setInformativeText(message);
  alert_ = toolkit::makeAlert(kAlertTitle, message, window());
  alert_->addButton(QMessageBox::Ok);
  alert_->setWindowModality(Qt::WindowModal);
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  alert_->open();
}

}  // namespace pallimer

#include "moc_markdown_share_button.cpp"
