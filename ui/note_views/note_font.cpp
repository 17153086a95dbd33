#include "ui/note_views/note_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace pallimer {

QFont platformFont(document::NoteFontStyle style, qreal size, QFont::Weight weight) {
  QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  system.setPixelSize(qRound(size));
  system.setWeight(weight);
  if (style == document::NoteFontStyle::sansSerif) return system;
  QFont serif = system;
  serif.setFamilies(QStringList{QStringLiteral("serif")});
  serif.setStyleHint(QFont::Serif);
  // Without a serif face the font matcher falls back to the system face; say so plainly.
  if (QFontInfo(serif).family() == QFontInfo(system).family()) return system;
  return serif;
}

}  // namespace pallimer
