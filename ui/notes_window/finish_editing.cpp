// Ending text editing before the content under an editor changes.
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include "ui/notes_window/archive_model.h"

namespace pallimer {
namespace {

// The text an input method is composing in `view`, shown but not yet part of the text.
QString preeditText(const QTextEdit& view) {
  const QTextBlock block = view.textCursor().block();
  return block.isValid() && block.layout() ? block.layout()->preeditAreaText() : QString();
}

// Commits a composition the way the platform's input method does; where no platform input context
// answers (or it left the composition open), the composed text is committed as it stands.
void commitComposition(QTextEdit& view) {
  if (preeditText(view).isEmpty()) return;
  QGuiApplication::inputMethod()->commit();
  const QString composed = preeditText(view);
  if (composed.isEmpty()) return;
  QInputMethodEvent commit;
  commit.setCommitString(composed);
  QCoreApplication::sendEvent(&view, &commit);
  QGuiApplication::inputMethod()->reset();
}

}  // namespace

void ArchiveModel::finishEditing(QWidget* window) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QWidget* target = window ? window->window() : QApplication::activeWindow();
  if (!target) return;
  auto* view = qobject_cast<QTextEdit*>(target->focusWidget());
  if (!view) return;  // a line edit (a search field) keeps its editing
  commitComposition(*view);
  view->clearFocus();
}

}  // namespace pallimer
