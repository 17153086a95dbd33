#include "ui/announcements/announcement_accessibility.h"

#include <QAccessibleWidget>

namespace pallimer {
namespace {

// Set on a widget to pick its accessible interface below.
constexpr char kRoleProperty[] = "pallimerAccessibleRole";

class MarkedWidgetAccessible : public QAccessibleWidget {
 public:
  MarkedWidgetAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QString text(QAccessible::Text t) const override {
    if (role() == QAccessible::Heading && t == QAccessible::Name) {
      return static_cast<QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State result = QAccessibleWidget::state();
    if (role() == QAccessible::NoRole) result.invisible = true;
    return result;
  }
};

QAccessibleInterface* markedWidgetFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  const QVariant role = widget->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new MarkedWidgetAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void mark(QWidget& widget, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(markedWidgetFactory);
    return true;
  }();
  Q_UNUSED(installed);
  widget.setProperty(kRoleProperty, static_cast<int>(role));
}

}  // namespace

void announceAsHeading(QLabel& label) { mark(label, QAccessible::Heading); }

void hideFromAccessibility(QWidget& widget) { mark(widget, QAccessible::NoRole); }

}  // namespace pallimer
