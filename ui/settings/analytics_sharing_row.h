// The settings row that turns the sharing of anonymous usage data on and off: the switch "Share
// anonymous usage data" beside its caption "Note content is never shared.", over the user default
// "shareAnonymousUsageData" (on when absent). Setting the value it already has writes nothing.
#pragma once

#include <QCheckBox>
#include <QWidget>

#include "platform/settings/user_defaults.h"

namespace pallimer {

class AnalyticsSharingRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kDefaultsKey = "shareAnonymousUsageData";

  explicit AnalyticsSharingRow(platform::UserDefaults& defaults, QWidget* parent = nullptr);

  // The stored choice, on when absent.
  static bool isSharing(const platform::UserDefaults& defaults);
  QCheckBox& toggle() const { return *switch_; }

 private:
  void show(bool sharing);

  platform::UserDefaults& defaults_;
  QCheckBox* switch_;
};

}  // namespace pallimer
