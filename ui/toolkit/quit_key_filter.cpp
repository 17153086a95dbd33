#include "ui/toolkit/quit_key_filter.h"

#include <QKeyEvent>

namespace pallimer {

QuitKeyFilter::QuitKeyFilter(QAction& quit, std::function<bool()> applies, QObject* parent)
    : QObject(parent), quit_(&quit), applies_(std::move(applies)) {}

bool QuitKeyFilter::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !quit_ || !quit_->isEnabled()) return false;
  auto& key = static_cast<QKeyEvent&>(*event);
  if (QKeySequence(key.keyCombination()) != quit_->shortcut()) return false;
  if (applies_ && !applies_()) return false;
  // Taken before the receiver sees it, so a text field of a dialog cannot keep it; accepted, so the
  // press goes no further up the widget's parents.
  key.accept();
  quit_->trigger();
  return true;
}

}  // namespace pallimer

#include "moc_quit_key_filter.cpp"
