// Merge bases over histories stored as commits: ancestry, unrelated histories, the criss-cross tie
// rules and a history long enough to grow the search's arrays several times.
#include "vc/merge_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/alloc_faults.h"
#include "vc_fixture.h"

namespace {

class MergeBase : public ::testing::Test {
 protected:
  ProllyHash base(const ProllyHash& a, const ProllyHash& b, int expectedRc = SQLITE_OK) {
    ProllyHash out = filledHash(0xEE);
    EXPECT_EQ(vaskmereFindAncestorOnStore(store_.get(), a, b, &out), expectedRc);
    if (expectedRc != SQLITE_OK) {
      EXPECT_TRUE(out == ProllyHash{});
    }
    return out;
  }
  ProllyHash commit(std::initializer_list<ProllyHash> parents, const char* message) {
    return storeCommit(store_.get(), parents, message);
  }
  MemoryStore store_;
};

TEST_F(MergeBase, AncestryAndUnrelatedHistories) {
  const ProllyHash root = commit({}, "root");
  const ProllyHash a1 = commit({root}, "a1");
  const ProllyHash a2 = commit({a1}, "a2");
  const ProllyHash b1 = commit({root}, "b1");
  const ProllyHash other = commit({}, "other root");
  const ProllyHash other1 = commit({other}, "other 1");
  EXPECT_TRUE(base(a2, b1) == root);
  EXPECT_TRUE(base(a2, a1) == a1);  // a commit and its ancestor
  EXPECT_TRUE(base(a1, a2) == a1);
  EXPECT_TRUE(base(a2, a2) == a2);
  base(a2, other1, SQLITE_NOTFOUND);
  base(ProllyHash{}, a1, SQLITE_NOTFOUND);
  base(a1, ProllyHash{}, SQLITE_NOTFOUND);
  base(a1, filledHash(0x33), SQLITE_NOTFOUND);  // a commit that is not stored
}

// root <- x <- m1 <- tipA          m1 = merge(x, y), m2 = merge(y, x)
//     \     \/                     x and y are both best common ancestors of tipA and tipB
//      <- y <- m2 <- tipB
TEST_F(MergeBase, CrissCrossPrefersTheCandidateNearerToTheFirstCommit) {
  const ProllyHash root = commit({}, "root");
  const ProllyHash x = commit({root}, "x");
  const ProllyHash y = commit({root}, "y");
  const ProllyHash m1 = commit({x, y}, "m1");
  const ProllyHash m2 = commit({y, x}, "m2");
  const ProllyHash tipA = commit({m1}, "tipA");
  const ProllyHash tipB = commit({m2}, "tipB");
  // Equal totals and distances: the first side's search meets its first parent's line first.
  EXPECT_TRUE(base(tipA, tipB) == x);
  EXPECT_TRUE(base(tipB, tipA) == y);
  EXPECT_TRUE(base(m1, m2) == x);
  EXPECT_TRUE(base(m2, m1) == y);
}

TEST_F(MergeBase, CrissCrossPrefersTheSmallerTotalDistance) {
  const ProllyHash root = commit({}, "root");
  const ProllyHash x = commit({root}, "x");
  const ProllyHash y = commit({root}, "y");
  const ProllyHash n1 = commit({x, y}, "n1");
  const ProllyHash n2 = commit({y, x}, "n2");
  const ProllyHash n1tip = commit({n1}, "n1 tip");
  // From n1tip: x and y at 2. From n2: y and x at 1. Equal; the first side met x first.
  EXPECT_TRUE(base(n1tip, n2) == x);
  // Lengthen x's line on the second side only: y wins on the total although the first side's
  // first parent is x.
  const ProllyHash viaX = commit({x}, "via x");
  const ProllyHash n3 = commit({y, viaX}, "n3");
  const ProllyHash n3tip = commit({n3}, "n3 tip");
  const ProllyHash n4 = commit({x, y}, "n4");
  EXPECT_TRUE(base(n4, n3tip) == y);
}

TEST_F(MergeBase, LongHistoryGrowsTheGraph) {
  std::vector<ProllyHash> line = {commit({}, "0")};
  for (int i = 1; i < 300; ++i) line.push_back(commit({line.back()}, std::to_string(i).c_str()));
  const ProllyHash branch = commit({line[40]}, "branch");
  EXPECT_TRUE(base(line.back(), branch) == line[40]);
  EXPECT_TRUE(base(branch, line.back()) == line[40]);
  EXPECT_TRUE(base(line.back(), line[10]) == line[10]);
}

// Every allocation of a search that grows the graph fails in turn: the search reports SQLITE_NOMEM
// and leaves nothing allocated.
TEST_F(MergeBase, OutOfMemoryFailsCleanly) {
  std::vector<ProllyHash> line = {commit({}, "0")};
  for (int i = 1; i < 80; ++i) line.push_back(commit({line.back()}, std::to_string(i).c_str()));
  const ProllyHash branch = commit({line[3]}, "branch");
  alloc_faults::install();
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "never succeeded";
    ProllyHash out{};
    alloc_faults::failFrom(n);
    const int rc = vaskmereFindAncestorOnStore(store_.get(), line.back(), branch, &out);
    alloc_faults::failFrom(0);
    if (rc == SQLITE_OK) {
      EXPECT_TRUE(out == line[3]);
      break;
    }
    ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
  }
}

}  // namespace
