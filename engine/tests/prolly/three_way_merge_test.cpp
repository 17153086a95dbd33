// The three-way diff and the fast merge against a reference merge of the entry maps, over
// generated base, ours and theirs trees, and the cases that decide kinds, declines and node reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "merge_test_values.h"
#include "prolly/byte_order.h"
#include "prolly/node.h"
#include "prolly/three_way_diff.h"
#include "prolly/tree_merge.h"
#include "sqlite3.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;
using merge_test::intRecord;

namespace {

using Value = std::optional<std::string>;

struct ThreeWay {
  int kind;
  std::string key;
  Value base, ours, theirs;
  bool operator==(const ThreeWay& o) const {
    return kind == o.kind && key == o.key && base == o.base && ours == o.ours && theirs == o.theirs;
  }
};

std::ostream& operator<<(std::ostream& os, const ThreeWay& c) {
  auto v = [](const Value& x) { return x ? std::to_string(x->size()) + "B" : std::string("-"); };
  return os << "{kind " << c.kind << ", key " << c.key.size() << "B, " << v(c.base) << " " << v(c.ours) << " "
            << v(c.theirs) << "}";
}

Value valueOf(const uint8_t* p, int32_t n) {
  if (p == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

Value lookup(const Model& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? Value{} : Value{it->second};
}

// The reference: the change kinds of every key either side changed, and the merged map, or the
// keys that conflict. Values are compared as bytes: the generated ones are all canonical records.
struct Reference {
  std::vector<ThreeWay> changes;
  Model merged;
  std::set<std::string> conflicts;
};

Reference referenceMerge(const Model& base, const Model& ours, const Model& theirs) {
  std::set<std::string> keys;
  for (const Model* m : {&base, &ours, &theirs})
    for (const auto& [k, v] : *m) keys.insert(k);
  Reference r;
  for (const std::string& k : keys) {
    const Value b = lookup(base, k), o = lookup(ours, k), t = lookup(theirs, k);
    const bool oursChanged = o != b, theirsChanged = t != b;
    auto sideKind = [&](const Value& side, int first) { return first + (!b ? 0 : !side ? 1 : 2); };
    Value result = b;
    if (oursChanged && !theirsChanged) {
      r.changes.push_back({sideKind(o, kThreeWayOursAdded), k, b, o, {}});
      result = o;
    } else if (theirsChanged && !oursChanged) {
      r.changes.push_back({sideKind(t, kThreeWayTheirsAdded), k, b, {}, t});
      result = t;
    } else if (oursChanged) {
      int kind = o == t ? kThreeWaySameChange : (!o || !t) ? kThreeWayModifyDelete : kThreeWayDifferentChange;
      r.changes.push_back({kind, k, b, o, t});
      if (o == t) result = o;
      else r.conflicts.insert(k);
    }
    if (result) r.merged[k] = *result;
  }
  return r;
}

int collect(void* ctx, const ProllyThreeWayChange* c) {
  static_cast<std::vector<ThreeWay>*>(ctx)->push_back({c->kind, std::string(reinterpret_cast<const char*>(c->pKey), size_t(c->nKey)),
                                                       valueOf(c->pBase, c->nBase), valueOf(c->pOurs, c->nOurs),
                                                       valueOf(c->pTheirs, c->nTheirs)});
  return SQLITE_OK;
}

std::vector<ThreeWay> threeWayDiff(TreeEnv& env, const ProllyHash& base, const ProllyHash& ours,
                                   const ProllyHash& theirs, uint8_t flags) {
  std::vector<ThreeWay> out;
  EXPECT_EQ(prollyThreeWayDiff(env.store(), env.cache(), &base, &ours, &theirs, flags, flags, flags, collect, &out),
            SQLITE_OK);
  return out;
}

std::vector<ThreeWay> threeWayDiffIntoOurs(TreeEnv& env, ProllyCache* cache, const ProllyHash& base,
                                           const ProllyHash& ours, const ProllyHash& theirs, uint8_t flags) {
  std::vector<ThreeWay> out;
  EXPECT_EQ(prollyThreeWayDiffIntoOurs(env.store(), cache, &base, &ours, &theirs, flags, flags, flags, collect, &out),
            SQLITE_OK);
  return out;
}

// The changes a merge into ours needs: all but those only ours made.
std::vector<ThreeWay> withoutOursOnly(std::vector<ThreeWay> changes) {
  std::erase_if(changes, [](const ThreeWay& c) { return c.kind <= kThreeWayOursModified; });
  return changes;
}

std::string randomMergeKey(std::mt19937_64& rng, uint8_t flags) {
  if (flags & kKeyKindInt) return intKey(int64_t(rng() % 4000000));
  std::string k(1 + rng() % 16, '\0');
  for (char& ch : k) ch = char('a' + rng() % 5);
  return k;
}

std::string randomValue(std::mt19937_64& rng) { return intRecord(int64_t(rng() % 50000)); }

// One random edit of a key of the base in [lo, hi) (as a fraction of its keys), or an insert.
void editOnce(std::mt19937_64& rng, const std::vector<std::string>& baseKeys, Model* side, double lo, double hi,
              uint8_t flags) {
  const int op = int(rng() % 3);
  if (op == 0 || baseKeys.empty()) {
    (*side)[randomMergeKey(rng, flags)] = randomValue(rng);
    return;
  }
  const auto at = size_t(double(baseKeys.size()) * (lo + (hi - lo) * double(rng() % 1000) / 1000.0));
  const std::string& key = baseKeys[std::min(at, baseKeys.size() - 1)];
  if (op == 1) side->erase(key);
  else (*side)[key] = randomValue(rng);
}

// Ours and theirs edit their own ranges of the base; `shared` edits are made on both sides alike,
// `clashes` keys are changed by both in different ways.
struct Scenario {
  Model base, ours, theirs;
};

Scenario makeScenario(std::mt19937_64& rng, size_t size, int edits, int shared, int clashes, uint8_t flags) {
  Scenario s;
  while (s.base.size() < size) s.base[randomMergeKey(rng, flags)] = randomValue(rng);
  s.ours = s.theirs = s.base;
  std::vector<std::string> baseKeys;
  for (const auto& [k, v] : s.base) baseKeys.push_back(k);
  for (int e = 0; e < edits; ++e) {
    editOnce(rng, baseKeys, &s.ours, 0.0, 0.5, flags);
    editOnce(rng, baseKeys, &s.theirs, 0.5, 1.0, flags);
  }
  for (int e = 0; e < shared; ++e) {
    const std::string k = randomMergeKey(rng, flags), v = randomValue(rng);
    s.ours[k] = v;
    s.theirs[k] = v;
  }
  for (int e = 0; e < clashes; ++e) {
    const std::string k = randomMergeKey(rng, flags);
    s.ours[k] = intRecord(60001);
    if (rng() % 2) s.theirs.erase(k);
    else s.theirs[k] = intRecord(60002);
  }
  return s;
}

TEST(ThreeWayMerge, MatchesTheReferenceMergeOfTheEntryMaps) {
  std::mt19937_64 rng(8122);
  int merges = 0, declines = 0, deepest = 0;
  for (uint8_t flags : {kKeyKindInt, kKeyKindBlob}) {
    for (size_t size : {size_t(1), size_t(80), size_t(1500), size_t(9000), size_t(25000)}) {
      for (int round = 0; round < (size > 10000 ? 4 : 8); ++round) {
        const int edits = 1 + int(rng() % (size / 40 + 2));
        Scenario s = makeScenario(rng, size, edits, round % 3 == 1 ? 3 : 0, round % 4 == 3 ? 1 + round / 4 : 0, flags);
        SCOPED_TRACE("flags " + std::to_string(flags) + " size " + std::to_string(size) + " round " +
                     std::to_string(round));
        TreeEnv env;
        const ProllyHash base = env.build(s.base, flags), ours = env.build(s.ours, flags),
                         theirs = env.build(s.theirs, flags);
        deepest = std::max(deepest, env.height(base));
        const Reference ref = referenceMerge(s.base, s.ours, s.theirs);
        EXPECT_EQ(threeWayDiff(env, base, ours, theirs, flags), ref.changes);
        EXPECT_EQ(threeWayDiffIntoOurs(env, env.cache(), base, ours, theirs, flags), withoutOursOnly(ref.changes));

        ProllyHash merged{};
        int done = -1;
        ASSERT_EQ(prollyThreeWayMergeFast(env.store(), env.cache(), &base, &ours, &theirs, flags, &merged, &done),
                  SQLITE_OK);
        const bool shapeDeclines = ref.merged.empty() || s.ours.empty() || s.theirs.empty() ||
                                   env.height(ours) != env.height(base) || env.height(theirs) != env.height(base);
        if (!ref.conflicts.empty()) {
          EXPECT_EQ(done, 0);
        } else if (!shapeDeclines) {
          EXPECT_EQ(done, 1);
        }
        if (done == 1) {
          ++merges;
          EXPECT_EQ(env.read(merged, flags), ref.merged);
          // The merged tree is the one the chunker builds from its entries.
          EXPECT_EQ(hex(merged), hex(env.build(ref.merged, flags)));
        } else {
          ++declines;
        }
      }
    }
  }
  EXPECT_GT(merges, 20);
  EXPECT_GT(declines, 5);
  EXPECT_GE(deepest, 3);
}

struct Trio {
  TreeEnv env;
  Model base;
  Model ours;
  Model theirs;
  ProllyHash b{}, o{}, t{};
  explicit Trio(int size) {
    for (int i = 0; i < size; ++i) base[intKey(i * 2)] = intRecord(i % 100);
    ours = theirs = base;
  }
  void build() {
    b = env.build(base, kKeyKindInt);
    o = env.build(ours, kKeyKindInt);
    t = env.build(theirs, kKeyKindInt);
  }
  std::vector<ThreeWay> diff() { return threeWayDiff(env, b, o, t, kKeyKindInt); }
  int fastMerge(ProllyHash* root) {
    int merged = -1;
    EXPECT_EQ(prollyThreeWayMergeFast(env.store(), env.cache(), &b, &o, &t, kKeyKindInt, root, &merged), SQLITE_OK);
    return merged;
  }
};

// Changes at k1 < k2 < k3: ours changed k1 and k3, theirs k2 and k3.
TEST(ThreeWayDiff, InterleavesBothSidesInKeyOrder) {
  Trio x(3000);
  x.ours[intKey(10)] = intRecord(1);
  x.ours.erase(intKey(4000));
  x.theirs[intKey(2000)] = intRecord(2);
  x.theirs.erase(intKey(4000));
  x.build();
  std::vector<ThreeWay> expected{
      {kThreeWayOursModified, intKey(10), intRecord(5), intRecord(1), {}},
      {kThreeWayTheirsModified, intKey(2000), intRecord(0), {}, intRecord(2)},
      {kThreeWaySameChange, intKey(4000), intRecord(0), {}, {}},
  };
  EXPECT_EQ(x.diff(), expected);
}

TEST(ThreeWayDiff, BothSidedKinds) {
  struct Case {
    const char* name;
    Value ours, theirs;  // the base holds intRecord(7) at the key
    int kind;
    bool merges;
  };
  const Case cases[] = {
      {"both modified alike", intRecord(8), intRecord(8), kThreeWaySameChange, true},
      {"both modified alike, other encoding", intRecord(8), intRecord(8, 8), kThreeWaySameChange, true},
      {"both modified differently", intRecord(8), intRecord(9), kThreeWayDifferentChange, false},
      {"ours modified, theirs deleted", intRecord(8), {}, kThreeWayModifyDelete, false},
      {"ours deleted, theirs modified", {}, intRecord(9), kThreeWayModifyDelete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trio x(3000);
    x.base[intKey(1001)] = intRecord(7);
    x.ours = x.theirs = x.base;
    auto put = [](Model& m, const Value& v) {
      if (v) m[intKey(1001)] = *v;
      else m.erase(intKey(1001));
    };
    put(x.ours, c.ours);
    put(x.theirs, c.theirs);
    x.build();
    std::vector<ThreeWay> expected{{c.kind, intKey(1001), intRecord(7), c.ours, c.theirs}};
    EXPECT_EQ(x.diff(), expected);
    ProllyHash root{};
    EXPECT_EQ(x.fastMerge(&root), c.merges ? 1 : 0);
    if (c.merges) {
      EXPECT_EQ(x.env.read(root, kKeyKindInt), x.ours);
    }
  }
}

TEST(ThreeWayDiff, BothAddedTheSameKey) {
  struct Case {
    const char* name;
    std::string ours, theirs;
    int kind;
    bool merges;
  };
  const Case cases[] = {
      {"equal values", intRecord(1), intRecord(1), kThreeWaySameChange, true},
      {"different values", intRecord(1), intRecord(2), kThreeWayDifferentChange, false},
      {"equal bytes that are not a record", std::string("\x07", 1), std::string("\x07", 1), kThreeWayDifferentChange,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trio x(2000);
    x.ours[intKey(3)] = c.ours;
    x.theirs[intKey(3)] = c.theirs;
    x.ours[intKey(4)] = intRecord(9);  // keeps the two leaves apart, so the values are compared
    x.build();
    std::vector<ThreeWay> expected{{c.kind, intKey(3), {}, c.ours, c.theirs},
                                   {kThreeWayOursModified, intKey(4), intRecord(2), intRecord(9), {}}};
    EXPECT_EQ(x.diff(), expected);
    ProllyHash root{};
    EXPECT_EQ(x.fastMerge(&root), c.merges ? 1 : 0);
  }
}

// Ours and theirs each changed a key in every stretch of 800, in turn, and one key both: the diff
// into ours reads the leaves of theirs' changes and of the shared one, not those of ours' others,
// which lie between theirs'.
TEST(ThreeWayDiff, IntoOursPassesOverOursOnlyChangesUnread) {
  Trio x(20000);
  for (int k = 0; k < 40000; k += 800) {
    x.ours[intKey(k)] = intRecord(1);
    x.theirs[intKey(k + 400)] = intRecord(2);
  }
  x.ours[intKey(32400)] = intRecord(3);
  x.build();
  auto coldGets = [&](bool intoOurs) {
    ProllyCache cold;
    EXPECT_EQ(prollyCacheInit(&cold, 4096, 4096), SQLITE_OK);
    const int64_t before = x.env.counts().gets;
    std::vector<ThreeWay> seen;
    EXPECT_EQ(intoOurs ? prollyThreeWayDiffIntoOurs(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, kKeyKindInt,
                                                    kKeyKindInt, collect, &seen)
                       : prollyThreeWayDiff(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, kKeyKindInt,
                                            kKeyKindInt, collect, &seen),
              SQLITE_OK);
    prollyCacheFree(&cold);
    EXPECT_EQ(seen.size(), intoOurs ? 50u : 100u);
    return x.env.counts().gets - before;
  };
  const int64_t full = coldGets(false);
  const int64_t intoOurs = coldGets(true);
  // Each of ours' 50 other changes costs the full diff a leaf on either side; the diff into ours
  // reads only the few whose leaf also holds a key of theirs.
  EXPECT_LE(intoOurs + 2 * 25, full);
}

int stopAtSecond(void* ctx, const ProllyThreeWayChange*) {
  return ++*static_cast<int*>(ctx) == 2 ? SQLITE_ABORT : SQLITE_OK;
}

TEST(ThreeWayDiff, CallbackCodeStopsTheWalk) {
  Trio x(2000);
  for (int k : {11, 21, 31, 41}) x.ours[intKey(k)] = intRecord(1);
  x.build();
  int calls = 0;
  EXPECT_EQ(prollyThreeWayDiff(x.env.store(), x.env.cache(), &x.b, &x.o, &x.t, kKeyKindInt, kKeyKindInt, kKeyKindInt,
                               stopAtSecond, &calls),
            SQLITE_ABORT);
  EXPECT_EQ(calls, 2);
}

TEST(ThreeWayDiff, MissingChunkIsReturned) {
  Trio x(3000);
  x.ours[intKey(5)] = intRecord(1);
  x.build();
  x.o = absentHash(x.o);  // ours' root is missing from the store
  ProllyCache cold;
  ASSERT_EQ(prollyCacheInit(&cold, 64, 64), SQLITE_OK);
  std::vector<ThreeWay> seen;
  EXPECT_EQ(prollyThreeWayDiff(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, kKeyKindInt, kKeyKindInt, collect,
                               &seen),
            SQLITE_CORRUPT);
  EXPECT_TRUE(seen.empty());
  ProllyHash root{};
  int merged = -1;
  x.theirs[intKey(7)] = intRecord(1);
  x.t = x.env.build(x.theirs, kKeyKindInt);
  EXPECT_EQ(prollyThreeWayMergeFast(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, &root, &merged),
            SQLITE_CORRUPT);
  EXPECT_EQ(merged, 0);
  prollyCacheFree(&cold);
}

TEST(FastMerge, ShortcutsReadNoNode) {
  Trio x(3000);
  x.ours[intKey(1)] = intRecord(1);
  x.build();
  const ProllyHash empty{};
  struct Case {
    const ProllyHash *base, *ours, *theirs, *result;
  };
  const Case cases[] = {
      {&x.b, &x.o, &x.o, &x.o},           // both sides made the same tree
      {&x.b, &x.b, &x.o, &x.o},           // only theirs changed
      {&x.b, &x.o, &x.b, &x.o},           // only ours changed
      {&empty, &x.o, &empty, &x.o},       // only ours added a table
  };
  for (const Case& c : cases) {
    const int64_t before = x.env.counts().gets;
    ProllyHash root{};
    int merged = -1;
    EXPECT_EQ(prollyThreeWayMergeFast(x.env.store(), x.env.cache(), c.base, c.ours, c.theirs, kKeyKindInt, &root, &merged),
              SQLITE_OK);
    EXPECT_EQ(merged, 1);
    EXPECT_TRUE(sameHash(root, *c.result));
    EXPECT_EQ(x.env.counts().gets, before);
  }
}

TEST(FastMerge, DeclinesOnShapesItDoesNotHandle) {
  Trio x(3000);
  x.ours[intKey(1)] = intRecord(1);
  x.theirs[intKey(3)] = intRecord(1);
  x.build();
  const ProllyHash empty{};
  Model small;
  small[intKey(1)] = intRecord(1);
  const ProllyHash leaf = x.env.build(small, kKeyKindInt);
  ASSERT_NE(x.env.height(leaf), x.env.height(x.b));
  struct Case {
    const char* name;
    const ProllyHash *base, *ours, *theirs;
    uint8_t flags;
  };
  const Case cases[] = {
      {"empty base", &empty, &x.o, &x.t, kKeyKindInt},
      {"empty theirs", &x.b, &x.o, &empty, kKeyKindInt},
      {"roots of different heights", &x.b, &x.o, &leaf, kKeyKindInt},
      {"trees of another key kind", &x.b, &x.o, &x.t, kKeyKindBlob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProllyHash root{};
    int merged = -1;
    EXPECT_EQ(prollyThreeWayMergeFast(x.env.store(), x.env.cache(), c.base, c.ours, c.theirs, c.flags, &root, &merged),
              SQLITE_OK);
    EXPECT_EQ(merged, 0);
  }
}

// One-sided changes in different parts of a large tree: the merge reuses everything else unread.
TEST(FastMerge, ReadsOnlyWhereBothSidesChanged) {
  Trio x(100000);
  x.ours[intKey(2 * 1000)] = intRecord(1);
  x.ours[intKey(2 * 1001 + 1)] = intRecord(2);
  x.theirs.erase(intKey(2 * 98000));
  x.theirs[intKey(2 * 1500)] = intRecord(3);  // the same leaf region as ours' edits
  x.build();
  const int height = x.env.height(x.b);
  ASSERT_GE(height, 3);
  ProllyCache cold;
  ASSERT_EQ(prollyCacheInit(&cold, 1024, 1024), SQLITE_OK);
  const int64_t before = x.env.counts().gets;
  ProllyHash root{};
  int merged = -1;
  ASSERT_EQ(prollyThreeWayMergeFast(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, &root, &merged), SQLITE_OK);
  const int64_t loads = x.env.counts().gets - before;
  prollyCacheFree(&cold);
  ASSERT_EQ(merged, 1);
  Model expected = x.ours;
  expected.erase(intKey(2 * 98000));
  expected[intKey(2 * 1500)] = intRecord(3);
  EXPECT_EQ(x.env.read(root, kKeyKindInt), expected);
  // Three paths down to the shared region, plus the leaves the chunker streams until it meets a
  // boundary again.
  EXPECT_LE(loads, 3 * height + 12);
}

// Inserts and deletes on both sides move node boundaries at every level; the walk pairs the
// children up again after each moved boundary instead of streaming the rest of the tree.
TEST(FastMerge, RealignsAfterMovedBoundaries) {
  Trio x(100000);
  for (int c = 0; c < 20; ++c) {
    x.ours[intKey(2 * (c * 2400 + 7) + 1)] = intRecord(c, 8);
    x.theirs.erase(intKey(2 * (50000 + c * 2400 + 5)));
  }
  x.build();
  const int height = x.env.height(x.b);
  ProllyCache cold;
  ASSERT_EQ(prollyCacheInit(&cold, 1024, 1024), SQLITE_OK);
  const int64_t before = x.env.counts().gets;
  ProllyHash root{};
  int merged = -1;
  ASSERT_EQ(prollyThreeWayMergeFast(x.env.store(), &cold, &x.b, &x.o, &x.t, kKeyKindInt, &root, &merged), SQLITE_OK);
  const int64_t loads = x.env.counts().gets - before;
  prollyCacheFree(&cold);
  ASSERT_EQ(merged, 1);
  const Reference ref = referenceMerge(x.base, x.ours, x.theirs);
  EXPECT_EQ(hex(root), hex(x.env.build(ref.merged, kKeyKindInt)));
  // Changes times depth, on three trees.
  EXPECT_LE(loads, 40 * 3 * height);
}

}  // namespace
