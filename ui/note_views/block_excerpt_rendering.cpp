/*
 * Renders an excerpt by walking its lines once and appending marker and text as one formatted run
 * per line. The line's kind picks the marker and the weight, while the ticked flag alone adds the
 * strike. An empty excerpt gives empty text.
 */
#include "ui/note_views/block_excerpt_rendering.h"

#include "ui/note_views/note_font.h"

namespace pallimer {
namespace {

QString linePrefix(const document::BlockExcerpt::Line& line) {
  switch (line.kind) {
    case document::SemanticBlockKind::bullet: return QStringLiteral("\u2022 ");
    // A checkbox with no stored state counts as unticked and gets the open circle.
    case document::SemanticBlockKind::checkbox: return line.checked.value_or(false) ? QStringLiteral("\u25CF ") : QStringLiteral("\u25CB ");
    case document::SemanticBlockKind::text:
    case document::SemanticBlockKind::heading: break;
  }
  return {};
}

QTextCharFormat fontFormat(const QFont& font) {
  QTextCharFormat format;
  format.setFont(font);
  return format;
}

}  // namespace

AttributedText attributedExcerpt(const document::BlockExcerpt& excerpt, document::NoteFontStyle style, qreal size) {
  const QTextCharFormat separator = fontFormat(platformFont(style, size, QFont::Normal));
  AttributedText rendered;
  for (std::size_t i = 0; i < excerpt.lines.size(); ++i) {
    const document::BlockExcerpt::Line& line = excerpt.lines[i];
    // Set between lines only, so three lines take two breaks and no blank last line adds height.
    // Its plain format keeps a strike from running onto the break.
    if (i > 0) rendered.append(QStringLiteral("\n"), separator);
    const QFont::Weight weight = line.kind == document::SemanticBlockKind::heading ? QFont::DemiBold : QFont::Normal;
    QTextCharFormat format = fontFormat(platformFont(style, size, weight));
    // The marker of a ticked checkbox is struck through with its text.
    if (line.checked.value_or(false)) format.setFontStrikeOut(true);
    rendered.append(linePrefix(line) + QString::fromStdString(line.text), format);
  }
  return rendered;
}

}  // namespace pallimer
