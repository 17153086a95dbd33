/*
 * Lays out the usage-data row and ties its switch to the analytics object in both directions: a
 * toggle goes to setSharingEnabled(), and a change announced there comes back through reflect().
 */
#include "ui/settings/analytics_sharing_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/settings/settings_row.h"
#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kLabelSpacing = 4;
const QString kTitle = QStringLiteral("Share anonymous usage data");

}  // namespace

AnalyticsSharingRow::AnalyticsSharingRow(Analytics& analytics, QWidget* parent) : QWidget(parent) {
  setFont(toolkit::systemFont(SettingsRow::kTextSize));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(SettingsRow::kPaddingX, SettingsRow::kPaddingY, SettingsRow::kPaddingX,
                          SettingsRow::kPaddingY);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(kLabelSpacing);
  auto* title = new QLabel(kTitle, this);
  title->setWordWrap(true);
  auto* caption = new QLabel(QStringLiteral("Note content is never shared."), this);
  caption->setFont(toolkit::captionFont());
  caption->setWordWrap(true);
  toolkit::setSecondaryText(*caption);
  labels->addWidget(title);
  labels->addWidget(caption);
  row->addLayout(labels, 1);
  switch_ = new QCheckBox(this);
  switch_->setObjectName(QStringLiteral("settings.shareAnonymousUsageData"));
  switch_->setAccessibleName(kTitle);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  title->setBuddy(switch_);

  // Comes before the connections, so that taking over the current opt-in is not written back as if
  // the user had toggled the switch.
  reflect(analytics.sharingEnabled());
  connect(switch_, &QCheckBox::toggled, &analytics, &Analytics::setSharingEnabled);
  connect(&analytics, &Analytics::sharingEnabledChanged, this, &AnalyticsSharingRow::reflect);
}

// Ends the round trip: after a click the switch already holds the new value, so an announcement of
// that same value changes nothing and emits no further toggle.
void AnalyticsSharingRow::reflect(bool sharing) {
  if (switch_->isChecked() != sharing) switch_->setChecked(sharing);
}

}  // namespace pallimer

#include "moc_analytics_sharing_row.cpp"
