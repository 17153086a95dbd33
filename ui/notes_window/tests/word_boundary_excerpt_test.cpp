#include <gtest/gtest.h>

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

TEST(WordBoundaryExcerpt, ALineHeightIsRoundedUpBeforeTheBudget) {
  FakeMeasurer measurer;
  // 9.2 rounds up to 10: one line of 10 fits.
  EXPECT_EQ(WordBoundaryExcerpt::cut("aa bb", 100, QFont(), 9.2, 1, measurer), "aa bb");
  EXPECT_EQ(WordBoundaryExcerpt::cut("aa bb", 100, QFont(), NAN, 1, measurer), "...");
}

}  // namespace
}  // namespace pallimer
