/*
 * Stacks a small semibold title label over a content widget the caller supplies, all in the
 * constructor; Qt's parent chain then owns both.
 */
#include "ui/settings/settings_section.h"

#include <QVBoxLayout>

#include "ui/toolkit/text_styles.h"

namespace pallimer {
namespace {

constexpr int kTitleSize = 11;
constexpr int kSpacing = 6;
constexpr int kTitleInset = 12;

}  // namespace

SettingsSection::SettingsSection(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  title_ = new QLabel(title, this);
  QFont font = toolkit::systemFont(kTitleSize);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  title_->setContentsMargins(kTitleInset, 0, 0, 0);
  title_->setAccessibleName(title);
  title_->setAccessibleDescription(QStringLiteral("heading"));
  toolkit::setSecondaryText(*title_);
  layout->addWidget(title_);
  // Adding the content to the layout makes this section its parent, so a card created without a
  // parent is deleted along with the section.
  layout->addWidget(content);
}

}  // namespace pallimer

#include "moc_settings_section.cpp"
