// The settings row that turns the sharing of anonymous usage data on and off: the title "Share
// anonymous usage data" over the caption "Note content is never shared.", both wrapping, beside a
// switch that shows the analytics front's opt-in and writes through it. The system font at 13
// points, padding 12 by 8. (There is no accessibility text size here, so the stacked layout of
// large text sizes does not exist.)
#pragma once

#include <QCheckBox>
#include <QWidget>

#include "app/analytics/analytics.h"

namespace pallimer {

class AnalyticsSharingRow : public QWidget {
  Q_OBJECT
 public:
  explicit AnalyticsSharingRow(Analytics& analytics, QWidget* parent = nullptr);

  QCheckBox& toggle() const { return *switch_; }

 private:
  void reflect(bool sharing);

  QCheckBox* switch_;
};

}  // namespace pallimer
