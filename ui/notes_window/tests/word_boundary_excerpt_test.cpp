#include <gtest/gtest.h>

#include <cmath>

#include "ui/notes_window/word_boundary_excerpt.h"

namespace pallimer {
namespace {

// Every character is 10 wide; lines break at spaces and line feeds, and inside a word longer than a
// line; each line is 10 tall. Counts its calls.
class FakeMeasurer : public TextMeasurer {
 public:
  qreal height(const AttributedText& text, qreal width) const override {
    ++calls;
    const auto columns = static_cast<qsizetype>(width / 10);
    int lines = 0;
    for (const QString& paragraph : text.text.split(QLatin1Char('\n'))) {
      ++lines;
      qsizetype used = 0;
      bool started = false;  // a space after the line's first word takes a column
      for (const QString& word : paragraph.split(QLatin1Char(' '))) {
        const qsizetype needed = started ? used + 1 + word.size() : word.size();
        started = true;
        if (needed <= columns) {
          used = needed;
          continue;
        }
        ++lines;
        qsizetype rest = word.size();
        for (; rest > columns; rest -= columns) ++lines;  // a word longer than a line breaks anywhere
        used = rest;
      }
    }
    return lines * 10.0;
  }
  mutable int calls = 0;
};

// Counts the characters laid out, over all calls.
class CountingMeasurer : public FakeMeasurer {
 public:
  qreal height(const AttributedText& text, qreal width) const override {
    characters += text.text.size();
    return FakeMeasurer::height(text, width);
  }
  mutable qsizetype characters = 0;
};

// The cut as it is defined, over the whole text: the whole text measured, then a bisection over
// every word of it.
QString wholeTextCut(const QString& text, double width, double lineHeight, std::int64_t lines,
                     const TextMeasurer& measurer) {
  if (!(width > 0)) return text;
  const double budget = std::ceil(lineHeight) * static_cast<double>(lines);
  auto fits = [&](const QString& candidate) {
    return std::ceil(measurer.height(WordBoundaryExcerpt::inFont(candidate, QFont()), width)) <= budget;
  };
  if (fits(text)) return text;
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  qsizetype low = 0;
  qsizetype high = words.size();
  auto candidate = [&](qsizetype count) { return QStringList(words.mid(0, count)).join(QLatin1Char(' ')) + "..."; };
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (fits(candidate(mid))) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low > 0 ? candidate(low) : QStringLiteral("...");
}

QString repeated(const QString& piece, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += piece.arg(i);
  return text;
}

TEST(WordBoundaryExcerpt, CutTable) {
  struct Case {
    const char* what;
    QString text;
    double width;
    std::int64_t lines;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"fits, spaces kept", "  ab  cd ", 100, 1, "  ab  cd "},
      {"rejoined, no space before the ellipsis", "  alpha   beta gamma delta", 130, 1, "alpha beta..."},
      {"two lines", "aa bb cc dd ee ff", 50, 2, "aa bb cc..."},
      {"a line break stays inside its word", "ab\ncd ef gh ij", 100, 2, "ab\ncd ef..."},
      {"not one word fits", "abcdefghijkl mn", 60, 1, "..."},
      {"spaces only", "                              ", 60, 1, "..."},
      {"zero width uncut", "aa bb cc dd ee ff", 0, 1, "aa bb cc dd ee ff"},
      {"negative width uncut", "aa bb cc dd ee ff", -5, 1, "aa bb cc dd ee ff"},
      {"width not a number uncut", "aa bb cc dd ee ff", NAN, 1, "aa bb cc dd ee ff"},
      {"tabs stay inside words", "a\tb c d e f g h", 80, 1, "a\tb c..."},
  };
  for (const auto& c : cases) {
    FakeMeasurer measurer;
    EXPECT_EQ(WordBoundaryExcerpt::cut(c.text, c.width, QFont(), 10, c.lines, measurer), c.expected) << c.what;
  }
}

TEST(WordBoundaryExcerpt, MeasuresLogarithmicallyManyCandidates) {
  QStringList words;
  for (int i = 0; i < 1000; ++i) words << QStringLiteral("w%1").arg(i % 10);
  FakeMeasurer measurer;
  const QString cut = WordBoundaryExcerpt::cut(words.join(' '), 100, QFont(), 10, 1, measurer);
  EXPECT_EQ(cut, "w0 w1...");
  EXPECT_LE(measurer.calls, 1 + 10);  // the whole text, then at most ceil(log2(1001)) candidates
}

TEST(WordBoundaryExcerpt, LongTextsCutAsTheirWholeText) {
  struct Case {
    const char* what;
    QString text;
    double width;
    std::int64_t lines;
  };
  const QString longWord(5000, QLatin1Char('w'));
  const std::vector<Case> cases = {
      {"ten thousand words, five lines", repeated("word%1 ", 10'000), 400, 5},
      {"ten thousand words, one line", repeated("w%1 ", 10'000), 100, 1},
      {"runs of spaces between the words", repeated("a%1          ", 5'000), 300, 5},
      {"leading spaces longer than the first start", QString(3000, QLatin1Char(' ')) + repeated("b%1 ", 3'000), 200, 5},
      {"a first word longer than every start", longWord + " tail words here", 100, 5},
      {"a first word that wraps but fits", QString(40, QLatin1Char('x')) + repeated(" y%1", 2'000), 100, 5},
      {"the last word ends where a start ends", QStringLiteral("abc ").repeated(16) + repeated("z%1 ", 4'000), 100, 2},
      {"line breaks inside words", repeated("line %1\nnext ", 4'000), 250, 5},
      {"surrogate pairs", repeated(QString::fromUtf8("\xF0\x9F\x98\x80%1 "), 4'000), 200, 5},
      {"fits in the lines", repeated("s%1 ", 10), 400, 5},
      {"spaces only", QString(10'000, QLatin1Char(' ')), 100, 5},
      {"not a positive width", repeated("u%1 ", 3'000), 0, 5},
  };
  for (const auto& c : cases) {
    FakeMeasurer measurer;
    EXPECT_EQ(WordBoundaryExcerpt::cut(c.text, c.width, QFont(), 10, c.lines, measurer),
              wholeTextCut(c.text, c.width, 10, c.lines, measurer))
        << c.what;
  }
}

// What a cut lays out is bounded by what the lines can hold, not by the length of the text.
TEST(WordBoundaryExcerpt, MeasuresOnlyTheStartOfALongText) {
  const QString text = repeated("word%1 ", 40'000);  // about 360,000 characters
  CountingMeasurer measurer;
  const QString cut = WordBoundaryExcerpt::cut(text, 400, QFont(), 16, 5, measurer);
  EXPECT_TRUE(cut.startsWith("word0 word1 ")) << cut.toStdString();
  EXPECT_LE(measurer.characters, 20 * WordBoundaryExcerpt::firstStartLength(400, 16, 5));
}

// Each start read is at least as long as asked; a cut that overflows its first start reads no more.
TEST(WordBoundaryExcerpt, ReadsTheTextOnlyAsFarAsTheCutNeeds) {
  const QString text = repeated("word%1 ", 40'000);
  std::vector<qsizetype> asked;
  const auto read = [&](qsizetype length) {
    asked.push_back(length);
    return length >= text.size() ? TextStart{text, true} : TextStart{text.left(length), false};
  };
  FakeMeasurer measurer;
  const WordBoundaryExcerpt::Cut cut = WordBoundaryExcerpt::cut(read, 400, QFont(), 16, 5, measurer);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(cut.decidedBy.text, text.left(asked[0]));
  EXPECT_FALSE(cut.decidedBy.whole);
  EXPECT_EQ(cut.text, WordBoundaryExcerpt::cut(text, 400, QFont(), 16, 5, measurer));
}

TEST(WordBoundaryExcerpt, ALineHeightIsRoundedUpBeforeTheBudget) {
  FakeMeasurer measurer;
  // 9.2 rounds up to 10: one line of 10 fits.
  EXPECT_EQ(WordBoundaryExcerpt::cut("aa bb", 100, QFont(), 9.2, 1, measurer), "aa bb");
  EXPECT_EQ(WordBoundaryExcerpt::cut("aa bb", 100, QFont(), NAN, 1, measurer), "...");
}

}  // namespace
}  // namespace pallimer
