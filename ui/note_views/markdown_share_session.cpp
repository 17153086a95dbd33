/*
 * Runs one share as a small state machine on a heap object that frees itself. show() opens the
 * menu; a choice leads to copy(), or to the chooser and then save(path). Success goes through
 * exported(), a failed write through finish(), and a cancel straight to end(). The choices arrive
 * in callbacks after start() has returned, so a path that missed end() would leave the session
 * alive.
 */
#include "ui/note_views/markdown_share_session.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include "platform/files/atomic_file.h"
#include "ui/toolkit/symbol_icon.h"

namespace pallimer {
namespace {

const QString kSaveTitle = QStringLiteral("Save as Markdown\u2026");
const QString kCopyTitle = QStringLiteral("Copy Markdown");
const QString kSaveSymbol = QStringLiteral("square.and.arrow.down");
// A document the user saves where they chose, readable as their other files are.
constexpr mode_t kSavedFileMode = 0644;

}  // namespace

void MarkdownShareSession::start(document::NoteMarkdownExport exported, QWidget& button, Analytics& analytics,
                                 std::shared_ptr<MarkdownSaveLocationChooser> chooser, ErrorHandler onError) {
  // Owns itself from here on: end() releases it.
  auto* session = new MarkdownShareSession(std::move(exported), button, analytics, std::move(chooser),
                                           std::move(onError));
  session->show();
}

MarkdownShareSession::MarkdownShareSession(document::NoteMarkdownExport exported, QWidget& button,
                                           Analytics& analytics,
                                           std::shared_ptr<MarkdownSaveLocationChooser> chooser, ErrorHandler onError)
    : export_(std::move(exported)),
      button_(&button),
      window_(button.window()),
      onError_(std::move(onError)),
      chooser_(std::move(chooser)),
      metrics_{analytics} {}

void MarkdownShareSession::show() {
  if (!button_) return end();
  picker_ = new QMenu(button_);
  QAction* saveItem = picker_->addAction(toolkit::symbolIcon(kSaveSymbol), kSaveTitle);
  QAction* copyItem = picker_->addAction(kCopyTitle);
  connect(saveItem, &QAction::triggered, this, [this] { save(); });
  connect(copyItem, &QAction::triggered, this, [this] { copy(); });
  // The menu hides before the chosen item fires, so "closed without a choice" is known only after.
  connect(picker_, &QMenu::aboutToHide, this, [this] { if (state_ == State::picking) end(); }, Qt::QueuedConnection);
  // The menu is a child of the button, so it can be destroyed along with it while still open; the
  // session then ends here. Once a save is under way, losing the menu no longer matters.
  connect(picker_, &QObject::destroyed, this, [this] { if (state_ == State::picking) end(); });
  // The menu took the mouse while the button was down; the button never sees the release.
  if (auto* pressable = qobject_cast<QAbstractButton*>(button_.data()))
    connect(picker_, &QMenu::aboutToHide, pressable, [pressable] { pressable->setDown(false); });
  // Asks for the menu's top left corner at the button's bottom left. popup() returns at once, so
  // the session has to live on beyond this call.
  picker_->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}

void MarkdownShareSession::save() {
  // Set before anything else: the queued hide handler runs after this and ends a session that is
  // still picking, which would drop the dialog's answer.
  state_ = State::saving;
  if (!window_) return end();
  chooser_->choose(*window_, QString::fromStdString(export_.filename),
                   [session = QPointer(this)](std::optional<QString> path) {
                     // The chooser answers later, when the session may be gone. No path means a
                     // cancel, which ends the share without a report.
                     if (!session) return;
                     if (path) session->save(*path);
                     else session->end();
                   });
}

void MarkdownShareSession::save(const QString& path) {
  const std::string& bytes = export_.document.fileContents();
  try {
    platform::writeFileAtomically(path, QByteArrayView(bytes.data(), qsizetype(bytes.size())), kSavedFileMode);
  } catch (const std::exception& error) {
    // Returning here skips exported(), so a failed write counts as an error and not as an export
    // as well.
    return finish(QString::fromStdString(error.what()));
  }
  exported(AnalyticsExportDestination::save);
}

void MarkdownShareSession::copy() {
  const QString markdown = QString::fromStdString(export_.document.markdown);
  QClipboard& clipboard = *QGuiApplication::clipboard();
  clipboard.setText(markdown);
  // The clipboard reports no failure of its own; it failed when it does not hold the text now.
  if (clipboard.text() == markdown) return exported(AnalyticsExportDestination::other);
  end();
}

void MarkdownShareSession::exported(AnalyticsExportDestination destination) {
  // end() sets the same flag, so the event has to be recorded before end() is called.
  if (!metrics_.finished) {
    metrics_.finished = true;
    metrics_.analytics.record(AnalyticsEvent::noteExported(destination));
  }
  end();
}

void MarkdownShareSession::finish(const QString& errorDescription) {
  if (!metrics_.reportedError) {
    metrics_.reportedError = true;
    metrics_.analytics.record(AnalyticsEvent::error(AnalyticsError::exportFailed));
  }
  if (onError_) onError_(errorDescription);
  end();
}

void MarkdownShareSession::end() {
  if (state_ == State::ended) return;
  state_ = State::ended;
  metrics_.finished = true;
  if (picker_) picker_->deleteLater();
  // Deferred, because end() is reached from the session's own methods and from the menu's signals,
  // which are still on the stack.
  deleteLater();
}

}  // namespace pallimer

#include "moc_markdown_share_session.cpp"
