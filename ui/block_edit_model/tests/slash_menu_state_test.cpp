// The command table and the slash menu's filtering and validation.
#include <gtest/gtest.h>

#include "slash_menu_state.h"

namespace blockediting {
namespace {

using K = SemanticBlockKind;

// Keeps the order of the matches, so comparisons check the order of the rows too.
std::vector<std::string> titles(const SlashMenuState& state) {
  std::vector<std::string> out;
  for (const BlockCommand& command : state.matches) out.push_back(command.title);
  return out;
}

// What a closed menu looks like. `currentKind` is left out because closing keeps it; callers
// compare it themselves.
void expectClosed(const SlashMenuState& state) {
  EXPECT_FALSE(state.range);
  EXPECT_TRUE(state.query.empty());
  EXPECT_TRUE(state.matches.empty());
  EXPECT_EQ(state.highlightedIndex, 0);
}

// Opens the menu as if a slash had just been typed: the range covers the slash alone and the query
// is empty. The kind is set before filtering because the command for the current kind is left out
// of the matches.
SlashMenuState openAt(std::int64_t slash, K kind = K::text) {
  SlashMenuState state;
  state.currentKind = kind;
  state.range = TextRange{slash, 1};
  state.filter("");
  return state;
}

// Order is part of the table, since entries are compared by index. The size is asserted first so
// that the loop cannot run past the four expected rows.
TEST(BlockCommandTable, KindsTitlesKeysAndIdentities) {
  const auto all = BlockCommand::all();
  ASSERT_EQ(all.size(), 4u);
  const struct {
    K kind;
    const char* title;
    char key;
    const char* id;
  } expected[] = {{K::text, "Text", '0', "text"},
                  {K::heading, "Heading", '1', "heading"},
                  {K::bullet, "Bulleted List", '7', "bullet"},
                  {K::checkbox, "Checkbox", '9', "checkbox"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].kind, expected[i].kind);
    EXPECT_EQ(all[i].title, expected[i].title);
    EXPECT_EQ(all[i].key, expected[i].key);
    EXPECT_EQ(all[i].id(), expected[i].id);
  }
}

// Case and accents are ignored. A query matches from the start of a word, so "li" finds "Bulleted
// List" but "ist" finds nothing, and commands also answer to words outside their title, as "tit"
// and "h1" do for the heading. "head" inside a heading closes the menu because its only match is
// the current kind.
TEST(SlashMenuFilter, Table) {
  const struct {
    K currentKind;
    const char* query;
    std::vector<std::string> titles;  // empty: the menu closes
  } cases[] = {
      {K::text, "", {"Heading", "Bulleted List", "Checkbox"}},
      {K::heading, "", {"Text", "Bulleted List", "Checkbox"}},
      {K::bullet, "t", {"Text", "Heading", "Checkbox"}},
      {K::text, "HE", {"Heading"}},
      {K::text, "h\xC3\xA9", {"Heading"}},   // precomposed é
      {K::text, "he\xCC\x81", {"Heading"}},  // e and a combining acute
      {K::text, "li", {"Bulleted List"}},
      {K::text, "tit", {"Heading"}},
      {K::text, "h1", {"Heading"}},
      {K::text, "ist", {}},
      {K::text, "x", {}},
      {K::heading, "head", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("query \"") + c.query + "\"");
    SlashMenuState state = openAt(0, c.currentKind);
    state.filter(c.query);
    if (c.titles.empty()) {
      expectClosed(state);
      EXPECT_EQ(state.currentKind, c.currentKind);
    } else {
      EXPECT_TRUE(state.range);
      EXPECT_EQ(titles(state), c.titles);
      // The query is kept as typed, not in the folded form used for matching: "HE" stays "HE".
      EXPECT_EQ(state.query, c.query);
    }
  }
}

// openAt() has already filtered with an empty query, so the first call here repeats it and keeps
// row 2. A new query starts again at row 0.
TEST(SlashMenuFilter, HighlightKeptForTheSameQueryAndResetForANewOne) {
  SlashMenuState state = openAt(0);
  state.highlightedIndex = 2;
  state.filter("");
  EXPECT_EQ(state.highlightedIndex, 2);
  state.filter("t");
  EXPECT_EQ(titles(state), (std::vector<std::string>{"Heading", "Checkbox"}));
  EXPECT_EQ(state.highlightedIndex, 0);
  // "t" leaves two rows, so an index of 5 comes down to 1.
  state.highlightedIndex = 5;  // past the rows: the same query lowers it to the last one
  state.filter("t");
  EXPECT_EQ(state.highlightedIndex, 1);
}

// The slash is at 3 and the caret at 6, so the range grows from the slash alone to the three units
// of "/he", and the query is what follows the slash.
TEST(SlashMenuValidate, FollowsTheQueryUpToTheCaret) {
  SlashMenuState state = openAt(3);
  state.validate(u"ab /he", TextRange::caret(6), 6);
  ASSERT_TRUE(state.range);
  EXPECT_EQ(*state.range, (TextRange{3, 3}));
  EXPECT_EQ(state.query, "he");
  EXPECT_EQ(titles(state), std::vector<std::string>{"Heading"});
}

// The menu stays open only for a bare caret behind the slash, on a scalar boundary, within both
// the text and the upper bound, with the slash still at its place and a command that matches. The
// rows break these conditions in turn; in the surrogate row the pair fills units 4 and 5, so caret
// 5 splits it.
TEST(SlashMenuValidate, ClosesTheMenu) {
  const struct {
    const char* name;
    std::u16string text;
    TextRange selection;
    std::int64_t upperBound;
  } cases[] = {
      {"a space after the query", u"ab /he ", TextRange::caret(7), 7},
      {"the caret before the slash", u"ab /he", TextRange::caret(2), 6},
      {"the caret on the slash", u"ab /he", TextRange::caret(3), 6},
      {"a selected span", u"ab /he", TextRange{4, 2}, 6},
      {"the slash deleted", u"ab he", TextRange::caret(5), 5},
      {"the caret past the upper bound", u"ab /hex", TextRange::caret(7), 6},
      {"the caret outside the text", u"ab /", TextRange::caret(9), 9},
      {"the caret inside a surrogate pair", u"ab /\U0001F600", TextRange::caret(5), 6},
      {"no command matches", u"ab /x", TextRange::caret(5), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlashMenuState state = openAt(3, K::bullet);
    state.validate(c.text, c.selection, c.upperBound);
    expectClosed(state);
    // Opened with a kind other than the default of openAt(), to show that closing keeps it.
    EXPECT_EQ(state.currentKind, K::bullet);
  }
  // Validation never opens a menu: with no range set, a slash right before the caret changes
  // nothing.
  SlashMenuState closed;
  closed.validate(u"/", TextRange::caret(1), 1);
  expectClosed(closed);
}

// The text has three units: a at 0 and the pair at 1 and 2, so offset 2 is no valid end. {1, -1}
// would end on the boundary at 0 and is still refused, because a length may not be negative.
TEST(SlashMenuValid, EndsOnScalarBoundaries) {
  const std::u16string text = u"a\U0001F600";
  EXPECT_TRUE(SlashMenuState::valid({0, 3}, text));
  EXPECT_TRUE(SlashMenuState::valid({3, 0}, text));
  EXPECT_FALSE(SlashMenuState::valid({0, 2}, text));
  EXPECT_FALSE(SlashMenuState::valid({2, 1}, text));
  EXPECT_FALSE(SlashMenuState::valid({0, 4}, text));
  EXPECT_FALSE(SlashMenuState::valid({-1, 1}, text));
  EXPECT_FALSE(SlashMenuState::valid({1, -1}, text));
}

}  // namespace
}  // namespace blockediting
