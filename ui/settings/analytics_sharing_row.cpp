#include "ui/settings/analytics_sharing_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kTextSize = 13;
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 8;
constexpr int kLabelSpacing = 4;
const QString kTitle = QStringLiteral("Share anonymous usage data");

}  // namespace

AnalyticsSharingRow::AnalyticsSharingRow(platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(kLabelSpacing);
  auto* title = new QLabel(kTitle, this);
  title->setFont(toolkit::systemFont(kTextSize));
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

  show(isSharing(defaults_));
  connect(switch_, &QCheckBox::toggled, this, [this](bool sharing) {
    if (sharing != isSharing(defaults_)) defaults_.setBoolean(QString::fromLatin1(kDefaultsKey), sharing);
  });
  connect(&defaults_, &platform::UserDefaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String(kDefaultsKey)) show(isSharing(defaults_));
  });
}

bool AnalyticsSharingRow::isSharing(const platform::UserDefaults& defaults) {
  return defaults.boolean(QString::fromLatin1(kDefaultsKey)).value_or(true);
}

void AnalyticsSharingRow::show(bool sharing) {
  if (switch_->isChecked() != sharing) switch_->setChecked(sharing);
}

}  // namespace pallimer
