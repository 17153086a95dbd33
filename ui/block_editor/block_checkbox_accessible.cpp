/*
 * Exposes a text view's checkbox lines to assistive technology. Once installed, the factory gives
 * a block text view's viewport an interface that lists its own children first and then the
 * elements the view hands out. Each element names that viewport's interface as its parent, and a
 * press on it runs the stored toggle callback.
 */
#include "ui/block_editor/block_checkbox_accessible.h"

#include <QAccessibleWidget>
#include <algorithm>
#include <QWidget>

#include "ui/block_editor/block_text_view.h"

namespace pallimer {
namespace {

// The viewport's own children, then the view's checkboxes, rebuilt at every query so that names,
// states and frames follow the text.
class BlockViewportAccessible : public QAccessibleWidget {
 public:
  BlockViewportAccessible(QWidget* viewport, BlockTextView* view) : QAccessibleWidget(viewport, QAccessible::Client), view_(view) {}

  int childCount() const override { return QAccessibleWidget::childCount() + static_cast<int>(checkboxes().size()); }
  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    const auto elements = checkboxes();
    const auto at = static_cast<std::size_t>(index - own);
    return at < elements.size() ? elements[at] : nullptr;
  }
  // Checkboxes are matched by pointer, so an element is found only while the view keeps handing
  // out the same object for it.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int own = QAccessibleWidget::indexOfChild(child);
    if (own >= 0) return own;
    const auto elements = checkboxes();
    const auto found = std::find(elements.begin(), elements.end(), child);
    return found == elements.end() ? -1 : QAccessibleWidget::childCount() + static_cast<int>(found - elements.begin());
  }

 private:
  std::vector<QAccessibleInterface*> checkboxes() const {
    return view_ ? view_->checkboxAccessibleElements() : std::vector<QAccessibleInterface*>{};
  }

  QPointer<BlockTextView> view_;
};

// Qt offers objects of every kind to a factory, and null leaves the object to other factories.
// Comparing with viewport() turns away the view's other child widgets, which share the same
// parent.
QAccessibleInterface* viewportFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  auto* view = widget ? qobject_cast<BlockTextView*>(widget->parentWidget()) : nullptr;
  if (!view || view->viewport() != widget) return nullptr;
  return new BlockViewportAccessible(widget, view);
}

}  // namespace

void installCheckboxAccessibility() {
  // The static initialiser runs once per process, so repeated calls do not register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(viewportFactory);
    return true;
  }();
  (void)installed;
}

BlockCheckboxAccessible::BlockCheckboxAccessible(BlockTextView* owner) : owner_(owner) {}

QWindow* BlockCheckboxAccessible::window() const {
  return owner_ ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* BlockCheckboxAccessible::parent() const {
  return owner_ ? QAccessible::queryAccessibleInterface(owner_->viewport()) : nullptr;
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
  // The cast belongs here: the action interface is a second base class at its own offset, and the
  // caller receives only a void pointer.
  return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList BlockCheckboxAccessible::actionNames() const { return {pressAction()}; }

void BlockCheckboxAccessible::doAction(const QString& actionName) {
  // Calling an empty std::function throws, so a press before setToggle() has to do nothing.
  if (actionName == pressAction() && toggle_) toggle_();
}

}  // namespace pallimer
