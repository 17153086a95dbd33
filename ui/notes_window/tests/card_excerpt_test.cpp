/*
 * Compares the text of a card, which is cut from the beginning of a note, with the same cut made
 * from the whole note. wholeNoteCut gives the expected text, and the notes of longNotes, made
 * block by block, supply the difficult beginnings. Two tests compare the cuts, one with a simple
 * measurer and one with real text layout. The other two check what the cut rests on: that each
 * start read is a true beginning of the full text, and that a cut is reused after an edit only
 * where a new one would give the same text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "document/fresh_uuid.h"
#include "document/block_excerpt/block_excerpt.h"
#include "ui/note_views/block_excerpt_rendering.h"
#include "ui/note_views/note_font.h"
#include "ui/notes_window/card_excerpt.h"
#include "ui/notes_window/excerpt_start.h"
#include "ui/notes_window/timeline_order.h"

namespace pallimer {
namespace {

using document::SemanticBlockKind;
using document::SemanticDocument;

// Every character is 7 wide and every paragraph at least one line of 16, lines broken greedily at
// spaces and anywhere inside a word longer than a line.
class SevenWideMeasurer : public TextMeasurer {
 public:
  qreal height(const AttributedText& text, qreal width) const override {
    // At least one column, also at width 0, which the tests use. With none, the loop that breaks
    // up long words would never end.
    const auto columns = std::max<qsizetype>(1, static_cast<qsizetype>(width / 7));
    int lines = 0;
    for (const QString& paragraph : text.text.split(QLatin1Char('\n'))) {
      ++lines;
      qsizetype used = 0;
      for (const QString& word : paragraph.split(QLatin1Char(' '))) {
        const qsizetype needed = used == 0 ? word.size() : used + 1 + word.size();
        if (needed <= columns) {
          used = needed;
          continue;
        }
        ++lines;
        qsizetype rest = word.size();
        for (; rest > columns; rest -= columns) ++lines;
        used = rest;
      }
    }
    return lines * 16.0;
  }
};

document::SemanticContainer container(SemanticBlockKind kind, const std::string& text) {
  std::optional<bool> checked;
  if (kind == SemanticBlockKind::checkbox) checked = text.size() % 2 == 0;
  return {freshUuid(), kind, checked, {{freshUuid(), text, {}}}};
}

// The texts are asked for in the order of the blocks, once each, so a text function that draws
// random numbers gives the same note for the same seed.
SemanticDocument blocks(int count, const std::function<SemanticBlockKind(int)>& kind,
                        const std::function<std::string(int)>& text) {
  std::vector<document::SemanticContainer> containers;
  for (int i = 0; i < count; ++i) containers.push_back(container(kind(i), text(i)));
  return SemanticDocument(std::move(containers));
}

SemanticBlockKind textKind(int) { return SemanticBlockKind::text; }
SemanticBlockKind mixedKind(int i) {
  constexpr SemanticBlockKind kinds[] = {SemanticBlockKind::text, SemanticBlockKind::heading, SemanticBlockKind::bullet,
                                         SemanticBlockKind::checkbox};
  return kinds[i % 4];
}
std::string line(int i) { return "Line " + std::to_string(i) + " of a long note"; }

// The line breaks lie inside one text, so a single block can hold thousands of lines: "0 word", "1
// word" and so on, each ended by a break.
std::string manyLines(int count, const std::string& each) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + each + "\n";
  return text;
}

constexpr double kTextSize = 13;

// The line height of 16 is also that of SevenWideMeasurer, so with it five lines are 80 high.
CardExcerptLayout layoutAt(double width, int lines = 5) {
  return {document::NoteFontStyle::sansSerif, kTextSize, width, 16, lines, QStringLiteral("...")};
}

// The card's text as it is defined, made from the whole note.
AttributedText wholeNoteCut(const SemanticDocument& document, const CardExcerptLayout& layout,
                            const TextMeasurer& measurer) {
  const QFont font = platformFont(layout.style, kTextSize, QFont::Normal);
  // A note with a block excerpt keeps its blocks and their attributes. For the others the text is
  // flattened and cut at a word boundary.
  if (const auto excerpt = document::BlockExcerpt::fromDocument(document)) {
    return BlockExcerptLayout::truncate(attributedExcerpt(*excerpt, layout.style, kTextSize), layout.width,
                                        layout.lineHeight, layout.maximumLines, layout.ellipsis, measurer);
  }
  const document::Note note{freshUuid(), document, {}, {}};
  const QString flattened = flattenedText(note);
  // Without text the result carries no font either. The cut under test must return the same, as
  // attributes are compared too.
  if (flattened.isEmpty()) return {};
  return WordBoundaryExcerpt::inFont(
      WordBoundaryExcerpt::cut(flattened, layout.width, font, layout.lineHeight, layout.maximumLines, measurer), font);
}

struct NoteCase {
  const char* what;
  SemanticDocument document;
};

// Each note is hard to judge by its beginning. In the list after 2,000 paragraphs only the last
// block is a bullet, yet it decides the form of the excerpt. Others begin with 1,500 blank blocks,
// so the first visible text lies far in.
std::vector<NoteCase> longNotes() {
  return {
      {"10,000 paragraphs", blocks(10'000, textKind, line)},
      {"10,000 blocks of mixed kinds", blocks(10'000, mixedKind, line)},
      {"3,000 pasted lines in one paragraph", blocks(1, textKind, [](int) { return manyLines(3000, " pasted line"); })},
      {"a bulleted list after 2,000 paragraphs",
       blocks(2'001, [](int i) { return i < 2'000 ? SemanticBlockKind::text : SemanticBlockKind::bullet; }, line)},
      {"one heading of 100,000 characters",
       blocks(1, [](int) { return SemanticBlockKind::heading; }, [](int) { return manyLines(8000, " word"); })},
      {"accents and emoji cut anywhere", blocks(3'000, mixedKind, [](int i) {
         // The emoji takes two UTF-16 units, and the zero to four spaces before it shift its place
         // from block to block, so a start of a given length can end between the two.
         return "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" + std::string(static_cast<std::size_t>(i % 5), ' ') + "\xF0\x9F\x98\x80 " +
                std::to_string(i);
       })},
      {"blank lines first", blocks(3'000, textKind, [](int i) { return i < 1'500 ? std::string("  \n ") : line(i); })},
      {"blank lines first, then a list", blocks(3'000, mixedKind, [](int i) { return i < 1'500 ? std::string(" ") : line(i); })},
      {"short", blocks(3, mixedKind, line)},
      {"blank", blocks(2, textKind, [](int) { return std::string(" \n"); })},
      {"no containers", SemanticDocument()},
  };
}

TEST(CardExcerpt, LongNotesCutAsTheWholeNote) {
  SevenWideMeasurer measurer;
  for (const NoteCase& c : longNotes()) {
    // These widths give the measurer 1, 8 and 58 columns.
    for (const double width : {0.0, 60.0, 406.0}) {
      const CardExcerptLayout layout = layoutAt(width);
      EXPECT_EQ(CardExcerpt::cut(c.document, layout, measurer).text, wholeNoteCut(c.document, layout, measurer))
          << c.what << " at " << width;
    }
  }
}

// The same with the fonts and the text layout the card uses, on notes small enough to lay out whole.
TEST(CardExcerpt, CutsAsTheWholeNoteWithRealTextLayout) {
  const DocumentTextMeasurer measurer;
  // The fixed seed makes the same notes on every run, so a failure can be repeated.
  std::mt19937 random(86);
  const char* words[] = {"a", "note", "Crème", "well-known", "x", "WWWWWWWW", "iiiii", "😀", "longerwordthanmost", "—"};
  for (int note = 0; note < 12; ++note) {
    const auto kind = note % 2 == 0 ? textKind : mixedKind;
    const SemanticDocument document = blocks(300, kind, [&](int) {
      std::string text;
      const int count = static_cast<int>(random() % 12);
      // A count of zero leaves some blocks empty, and about one gap in seven is a double space.
      for (int i = 0; i < count; ++i) text += std::string(words[random() % 10]) + (random() % 7 == 0 ? "  " : " ");
      return text;
    });
    // The kind changes with every note and the width with every third, so both widths meet both
    // kinds.
    const CardExcerptLayout layout = layoutAt(note % 3 == 0 ? 200 : 406);
    EXPECT_EQ(CardExcerpt::cut(document, layout, measurer).text, wholeNoteCut(document, layout, measurer))
        << "note " << note;
  }
}

TEST(CardExcerpt, StartsAreWhatTheWholeTextsBeginWith) {
  for (const NoteCase& c : longNotes()) {
    const document::Note note{freshUuid(), c.document, {}, {}};
    const QString flattened = flattenedText(note);
    const auto excerpt = document::BlockExcerpt::fromDocument(c.document);
    // The quick test must agree with really making the excerpt, since it decides which of the two
    // starts is read.
    ASSERT_EQ(hasBlockExcerpt(c.document), excerpt.has_value()) << c.what;
    for (const qsizetype length : {1, 64, 500, 4'000}) {
      const TextStart plain = flattenedTextStart(c.document, length);
      EXPECT_TRUE(flattened.startsWith(plain.text)) << c.what << " " << length;
      // A start that says it is whole must equal the full text. Any other must have at least the
      // length asked for, or a cut could run out of text too early.
      EXPECT_TRUE(plain.whole ? plain.text == flattened : plain.text.size() >= length) << c.what << " " << length;
      if (!excerpt) continue;
      const AttributedText whole = attributedExcerpt(*excerpt, document::NoteFontStyle::serif, kTextSize);
      const AttributedStart start = blockExcerptStart(c.document, document::NoteFontStyle::serif, kTextSize, length);
      // Compares attributes along with the characters, so a start with the right text but wrong
      // styling fails.
      EXPECT_EQ(whole.prefix(static_cast<int>(start.text.text.size())), start.text) << c.what << " " << length;
      EXPECT_TRUE(start.whole ? start.text == whole : start.text.text.size() >= length) << c.what << " " << length;
    }
  }
}

// An edit past the start a cut read leaves the cut standing; one inside it, or one that lengthens
// a note read whole, does not.
TEST(CardExcerpt, HoldsForEditsPastTheStartItRead) {
  SevenWideMeasurer measurer;
  const CardExcerptLayout layout = layoutAt(406);
  struct Case {
    const char* what;
    SemanticDocument before;
    std::function<void(SemanticDocument&)> edit;
    bool holds;
  };
  auto appendTo = [](std::size_t at, std::string text) {
    return [=](SemanticDocument& d) { d.containers.at(at).runs.front().text += text; };
  };
  auto prependTo = [](std::size_t at, std::string text) {
    return [=](SemanticDocument& d) { d.containers.at(at).runs.front().text.insert(0, text); };
  };
  // What counts is the distance in characters, not in blocks: typing at the end of one long pasted
  // paragraph leaves its cut standing. The bullet at block 9,000 doesn't, though it is far past
  // the start, because it turns a plain note into one with a block excerpt.
  const std::vector<Case> cases = {
      {"typing in the middle of 10,000 paragraphs", blocks(10'000, textKind, line), appendTo(5'000, "x"), true},
      {"typing in the middle of 10,000 blocks", blocks(10'000, mixedKind, line), appendTo(5'000, "x"), true},
      {"typing at the end of a pasted paragraph",
       blocks(1, textKind, [](int) { return manyLines(3000, " pasted line"); }), appendTo(0, "x"), true},
      {"typing in the first line", blocks(10'000, textKind, line), prependTo(0, "x"), false},
      {"typing in the first block", blocks(10'000, mixedKind, line), prependTo(0, "x"), false},
      {"a paragraph made a bullet past the start", blocks(10'000, textKind, line),
       [](SemanticDocument& d) { d.containers[9'000].kind = SemanticBlockKind::bullet; }, false},
      {"typing at the end of a short note", blocks(2, textKind, line), appendTo(1, "x"), false},
  };
  for (const Case& c : cases) {
    const CardExcerpt made = CardExcerpt::cut(c.before, layout, measurer);
    // The edit is made on a copy that keeps the ids. A note built anew would have fresh ones.
    SemanticDocument edited = c.before;
    c.edit(edited);
    EXPECT_EQ(made.holdsFor(edited, layout), c.holds) << c.what;
    // Only a cut that holds must match a new one. Where it doesn't hold, the new text may differ
    // or not.
    if (c.holds) {
      EXPECT_EQ(made.text, CardExcerpt::cut(edited, layout, measurer).text) << c.what;
    }
  }
}

}  // namespace
}  // namespace pallimer
