/*
 * Gives two label classes their own accessible interfaces through a factory that Qt asks with the
 * object at hand. The constructor of either label installs it, so it is in place before such a
 * label can be queried.
 */
#include "ui/announcements/announcement_accessibility.h"

#include <QAccessibleWidget>

namespace pallimer {
namespace {

class HeadingAccessible : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(AnnouncementHeading* label) : QAccessibleWidget(label, QAccessible::Heading) {}

  QString text(QAccessible::Text t) const override {
    // The base class does not take a name from a label's text.
    if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

  QAccessible::State state() const override {
    QAccessible::State result = QAccessibleWidget::state();
    result.invisible = true;
    return result;
  }
};

QAccessibleInterface* sheetLabelFactory(const QString&, QObject* object) {
  if (auto* heading = qobject_cast<AnnouncementHeading*>(object)) return new HeadingAccessible(heading);
  if (auto* symbol = qobject_cast<DecorativeSymbol*>(object)) return new HiddenAccessible(symbol);
  // Null lets Qt go on to its other factories for all other objects.
  return nullptr;
}

void installFactoryOnce() {
  // A static local is initialised once, so later labels don't install the factory again.
  static const bool installed = (QAccessible::installFactory(sheetLabelFactory), true);
  Q_UNUSED(installed);
}

}  // namespace

AnnouncementHeading::AnnouncementHeading(QWidget* parent) : QLabel(parent) { installFactoryOnce(); }

DecorativeSymbol::DecorativeSymbol(QWidget* parent) : QLabel(parent) { installFactoryOnce(); }

}  // namespace pallimer

#include "moc_announcement_accessibility.cpp"
