#include "ui/block_editor/block_checkbox_accessible.h"

#include <QWidget>

namespace pallimer {

QWindow* BlockCheckboxAccessible::window() const {
  return owner_ ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* BlockCheckboxAccessible::parent() const {
  return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
}

QString BlockCheckboxAccessible::text(QAccessible::Text t) const {
  return t == QAccessible::Name ? label_ : QString();
}

QAccessible::State BlockCheckboxAccessible::state() const {
  QAccessible::State state;
  state.checkable = true;
  state.checked = checked_;
  state.disabled = !enabled_;
  return state;
}

void* BlockCheckboxAccessible::interface_cast(QAccessible::InterfaceType type) {
  return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList BlockCheckboxAccessible::actionNames() const { return {pressAction()}; }

void BlockCheckboxAccessible::doAction(const QString& actionName) {
  if (actionName == pressAction() && toggle_) toggle_();
}

}  // namespace pallimer
