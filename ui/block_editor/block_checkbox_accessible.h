// One checkbox line as an accessibility element: role CheckBox, its text (or "Checkbox") as name,
// its checked state, enabled while the note is editable, and a press action that toggles it. The
// elements are children of the text view's viewport, after its own children.
#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QPointer>
#include <QRect>
#include <functional>

namespace pallimer {

class BlockTextView;

class BlockCheckboxAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit BlockCheckboxAccessible(BlockTextView* owner);

  // Refreshed at every query of the elements.
  void setLabel(const QString& label) { label_ = label; }
  void setChecked(bool checked) { checked_ = checked; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setScreenRect(const QRect& rect) { screenRect_ = rect; }
  void setToggle(std::function<void()> toggle) { toggle_ = std::move(toggle); }

  bool isValid() const override { return !owner_.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return screenRect_; }
  QAccessible::Role role() const override { return QAccessible::CheckBox; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<BlockTextView> owner_;
  QString label_;
  bool checked_ = false;
  bool enabled_ = false;
  QRect screenRect_;
  std::function<void()> toggle_;
};

// Makes the viewport of every block text view list the view's checkbox elements among its children.
void installCheckboxAccessibility();

}  // namespace pallimer
