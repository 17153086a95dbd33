// The span a committed composition changed, by common prefix and suffix of scalars.
#include <gtest/gtest.h>

#include "composition_diff.h"

namespace blockediting {
namespace {

TEST(CompositionDiff, PrefixAndSuffixOfScalars) {
  struct Case {
    std::u16string oldText, newText;
    TextReplacement expected;
  };
  const Case cases[] = {
      {u"ab", u"axb", {{1, 0}, u"x"}},                          // a character gained between two
      {u"", u"\u304B", {{0, 0}, u"\u304B"}},                    // into an empty text
      {u"ka", u"\u304B", {{0, 2}, u"\u304B"}},                  // everything replaced
      {u"abc", u"abc", {{3, 0}, u""}},                          // nothing changed
      {u"aa", u"aaa", {{2, 0}, u"a"}},                          // suffix never overlaps the prefix
      {u"abcd", u"ad", {{1, 2}, u""}},                          // a removal
      {u"x\U0001F600y", u"x\U0001F601y", {{1, 2}, u"\U0001F601"}},  // pairs sharing a lead surrogate
      {u"\U0001F600", u"\U0001F600\U0001F600", {{2, 0}, u"\U0001F600"}},
      {u"a\nb", u"a\n\u3042b", {{2, 0}, u"\u3042"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changedSpan(c.oldText, c.newText), c.expected)
        << std::string(c.oldText.begin(), c.oldText.end()).size() << " units before";
  }
}

}  // namespace
}  // namespace blockediting
