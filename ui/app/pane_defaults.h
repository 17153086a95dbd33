// The notes window's pane state as the user defaults keep it: the split fraction and the two
// collapse flags. The window, its floating controls and the menu commands all read and write these
// keys, so they stay in step through the defaults' change signal alone.
#pragma once

#include <QString>

#include "platform/settings/user_defaults.h"

namespace pallimer {

class PaneDefaults {
 public:
  static inline const QString kSplitFraction = QStringLiteral("sidebarSplitFraction");
  static inline const QString kSidebarCollapsed = QStringLiteral("sidebarPaneCollapsed");
  static inline const QString kEditorCollapsed = QStringLiteral("editorPaneCollapsed");
  static constexpr double kDefaultSplitFraction = 0.5;

  explicit PaneDefaults(platform::UserDefaults& defaults) : defaults_(defaults) {}

  double splitFraction() const { return defaults_.number(kSplitFraction).value_or(kDefaultSplitFraction); }
  bool sidebarCollapsed() const { return defaults_.boolean(kSidebarCollapsed).value_or(false); }
  bool editorCollapsed() const { return defaults_.boolean(kEditorCollapsed).value_or(false); }
  void setSplitFraction(double fraction) { defaults_.setNumber(kSplitFraction, fraction); }
  void setSidebarCollapsed(bool collapsed) { defaults_.setBoolean(kSidebarCollapsed, collapsed); }
  void setEditorCollapsed(bool collapsed) { defaults_.setBoolean(kEditorCollapsed, collapsed); }

  platform::UserDefaults& userDefaults() const { return defaults_; }

 private:
  platform::UserDefaults& defaults_;
};

}  // namespace pallimer
