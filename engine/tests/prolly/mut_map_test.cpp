// The pending-edit map: key order in both key kinds, lazy ordering (quicksort, radix sort,
// append-sorted), lookups, and the savepoint undo log, checked against a table of nested savepoint
// scenarios and against a model under random edits.
#include "prolly/mut_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "prolly/byte_order.h"
#include "sqlite3.h"
#include "tree_env.h"

using namespace prolly;
using prolly_test::dataOf;

namespace {

// The value is the full logical value, with any zero tail written out, so that edits stored in
// different ways compare equal when they mean the same.
struct Edit {
  uint8_t op;
  std::string value;
  bool operator==(const Edit& o) const { return op == o.op && value == o.value; }
};
using Content = std::map<std::string, Edit>;

class Map {
 public:
  explicit Map(bool intKeys = false, bool keepSorted = false) { prollyMutMapInit(&map, intKeys, keepSorted); }
  ~Map() { prollyMutMapFree(&map); }
  int insert(const std::string& k, const std::string& v) {
    return prollyMutMapInsert(&map, dataOf(k), int32_t(k.size()), 0, dataOf(v), int32_t(v.size()));
  }
  // The key goes in as a number with a null byte pointer, where insert() passes bytes and a zero
  // number.
  int insertInt(int64_t k, const std::string& v) {
    return prollyMutMapInsert(&map, nullptr, 0, k, dataOf(v), int32_t(v.size()));
  }
  int del(const std::string& k) { return prollyMutMapDelete(&map, dataOf(k), int32_t(k.size()), 0); }
  // An absent key is not an error: the call still returns SQLITE_OK and the pointer stays null.
  // Inserts can move the entries, so tests look an entry up again instead of keeping the pointer.
  ProllyMutMapEntry* find(const std::string& k) {
    ProllyMutMapEntry* e = nullptr;
    EXPECT_EQ(prollyMutMapFindRc(&map, dataOf(k), int32_t(k.size()), 0, &e), SQLITE_OK);
    return e;
  }
  // Keys in key order (orders the map).
  std::vector<std::string> keys() {
    EXPECT_EQ(ensureOrder(&map), SQLITE_OK);
    std::vector<std::string> out;
    for (int32_t p = 0; p < map.nEntry; ++p) {
      // aEntry is not in key order; aOrder[p] gives the index of the entry at sorted position p.
      const ProllyMutMapEntry& e = map.aEntry[map.aOrder[p]];
      out.emplace_back(reinterpret_cast<const char*>(e.pKey), size_t(e.nKey));
    }
    return out;
  }
  // This walks aEntry directly and never asks for the order, so checking the content between edits
  // leaves a lazy map as unsorted as it was. Going through keys() would change the state under
  // test.
  Content content() {
    Content out;
    for (int32_t i = 0; i < map.nEntry; ++i) {
      const ProllyMutMapEntry& e = map.aEntry[i];
      std::string key(reinterpret_cast<const char*>(e.pKey), size_t(e.nKey));
      std::string value = e.nVal ? std::string(reinterpret_cast<const char*>(e.pVal), size_t(e.nVal)) : "";
      // A stored "ab" with a tail of 10 becomes a 12-byte string.
      value += std::string(size_t(e.nZeroTail), '\0');
      // emplace refuses a key it already holds, so a key that was given two entries is reported
      // here and not silently merged.
      EXPECT_TRUE(out.emplace(key, Edit{e.op, value}).second) << "duplicate key";
    }
    return out;
  }
  ProllyMutMap map;
};

TEST(MutMap, IntegerKeysIterateInSignedOrder) {
  Map m(true);
  for (int64_t k : {-1, 5, 0, -9}) ASSERT_EQ(m.insertInt(k, "v"), SQLITE_OK);
  ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
  std::vector<int64_t> seen;
  for (int32_t p = 0; p < m.map.nEntry; ++p)
    seen.push_back(prollyMutMapEntryIntKey(&m.map.aEntry[m.map.aOrder[p]]));
  // Comparing the numbers as unsigned would put -9 and -1 after 5.
  EXPECT_EQ(seen, (std::vector<int64_t>{-9, -1, 0, 5}));
}

TEST(MutMap, BlobKeysWithEqualPrefixesOrderByLength) {
  Map m;
  // The explicit length keeps the zero byte, which a plain C string would drop. "ab" and this key
  // differ only by that byte, so a comparison on zero-padded prefixes finds them equal and the
  // length must decide.
  std::string ab0("ab\0", 3);
  for (const std::string& k : {std::string("abc"), ab0, std::string("ab")})
    ASSERT_EQ(m.insert(k, ""), SQLITE_OK);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"ab", ab0, "abc"}));
}

TEST(MutMap, ReplaceKeepsCountAndCounter) {
  Map m;
  ASSERT_EQ(m.insert("a", "1"), SQLITE_OK);
  uint32_t counter = m.map.changeCounter;
  ASSERT_EQ(m.insert("a", "22"), SQLITE_OK);
  EXPECT_EQ(m.map.nEntry, 1);
  // Replacing a value reuses the entry, and the counter shows that this does not count as a change
  // to the map's set of entries.
  EXPECT_EQ(m.map.changeCounter, counter);
  EXPECT_EQ(m.content(), (Content{{"a", {kMutInsert, "22"}}}));
}

TEST(MutMap, DeletesOfAbsentKeysAreRecorded) {
  Map m;
  // The map holds pending edits and knows nothing of the tree beneath, so a delete must be kept
  // even if the key was never inserted here. Repeating it reuses the entry, and a later insert
  // turns that entry into an insert.
  ASSERT_EQ(m.del("x"), SQLITE_OK);
  EXPECT_EQ(m.content(), (Content{{"x", {kMutDelete, ""}}}));
  ASSERT_EQ(m.del("x"), SQLITE_OK);
  EXPECT_EQ(m.map.nEntry, 1);
  ASSERT_EQ(m.insert("x", "back"), SQLITE_OK);
  EXPECT_EQ(m.content(), (Content{{"x", {kMutInsert, "back"}}}));
}

TEST(MutMap, ZeroTailIsClearedByAPlainReplace) {
  Map m(true);
  std::string v = "ab";
  ASSERT_EQ(prollyMutMapInsertZeroTail(&m.map, 7, dataOf(v), 2, 10), SQLITE_OK);
  EXPECT_EQ(m.map.aEntry[0].nZeroTail, 10);
  // If the old tail stayed, key 7 would read as "c" followed by 10 zeros.
  ASSERT_EQ(m.insertInt(7, "c"), SQLITE_OK);
  EXPECT_EQ(m.map.aEntry[0].nZeroTail, 0);
}

std::vector<std::string> shuffledKeys(int n, bool sharedPrefixes, unsigned seed) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    // 37 shares no factor with 1000, nor 7919 with 100003, so the n numbers are all different for
    // the sizes used and the test really sorts n keys. The shared prefix is eight bytes long.
    std::string k =
        sharedPrefixes ? "prefix__" + std::to_string(i * 37 % 1000) : std::to_string(i * 7919 % 100003);
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

TEST(MutMap, QuicksortAndRadixSortBothOrder) {
  for (int n : {127, 128, 1000}) {
    // With the shared prefix the first eight bytes of all keys are equal, so the order must come
    // from the bytes after them.
    for (bool shared : {false, true}) {
      Map m;
      std::vector<std::string> keys = shuffledKeys(n, shared, unsigned(n));
      for (const std::string& k : keys) ASSERT_EQ(m.insert(k, k), SQLITE_OK);
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(m.keys(), keys) << n << (shared ? " shared" : "");
    }
  }
  Map ints(true);
  std::mt19937_64 rng(3);
  std::vector<int64_t> values;
  // The cast turns values with the top bit set into negative keys, so both signs are sorted
  // together. The signed std::sort below is the reference.
  for (int i = 0; i < 500; ++i) values.push_back(int64_t(rng()));
  for (int64_t v : values) ASSERT_EQ(ints.insertInt(v, ""), SQLITE_OK);
  std::sort(values.begin(), values.end());
  ASSERT_EQ(ensureOrder(&ints.map), SQLITE_OK);
  for (int32_t p = 0; p < ints.map.nEntry; ++p)
    ASSERT_EQ(prollyMutMapEntryIntKey(&ints.map.aEntry[ints.map.aOrder[p]]), values[size_t(p)]);
}

TEST(MutMap, AscendingAppendsNeedNoSort) {
  Map m(true);
  for (int64_t k = -500; k < 500; ++k) ASSERT_EQ(m.insertInt(k, ""), SQLITE_OK);
  EXPECT_EQ(m.map.appendSorted, 1);
  ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
  // No scratch buffer was allocated, which shows that ordering the map took no sort. Sorted
  // position and entry index are then the same number.
  EXPECT_EQ(m.map.aSortScratch, nullptr);
  for (int32_t p = 0; p < m.map.nEntry; ++p) ASSERT_EQ(m.map.aOrder[p], p);
}

// Keys above the greatest one append without a search; a key equal to the greatest, or one sharing
// its leading bytes, must still find its entry or its place. Each sequence runs on a lazy map, on
// one whose order was read (so edits keep it sorted) and on an always-sorted map.
TEST(MutMap, EditsAtAndBeyondTheGreatestKey) {
  struct Step {
    char op;  // 'i' insert, 'd' delete, 'o' read the order
    std::string key;
  };
  const std::string ab0("ab\0", 3);
  const std::vector<std::vector<Step>> sequences = {
      {{'i', "a"}, {'i', "b"}, {'i', "c"}, {'i', "c"}, {'i', "d"}},
      {{'i', "a"}, {'i', "b"}, {'d', "b"}, {'i', "b"}, {'i', "c"}},
      {{'i', "ab"}, {'i', ab0}, {'i', "ab"}, {'i', ab0}, {'i', "abc"}, {'i', "ab"}},
      {{'i', "b"}, {'i', "c"}, {'i', "a"}, {'i', "c"}, {'i', "d"}, {'i', "a"}},
      {{'i', "a"}, {'i', "c"}, {'o', ""}, {'i', "c"}, {'i', "b"}, {'i', "d"}, {'o', ""}, {'i', "d"}, {'i', "e"}},
      {{'d', "x"}, {'i', "x"}, {'d', "y"}, {'i', "z"}, {'i', "y"}, {'d', "z"}},
  };
  for (int mode = 0; mode < 3; ++mode) {
    for (size_t s = 0; s < sequences.size(); ++s) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", sequence " + std::to_string(s));
      Map m(false, mode == 2);
      // Reading the order while the map is still empty means that even the first insert goes into
      // a map that is already ordered.
      if (mode == 1) {
        ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
      }
      Content model;
      int counter = 0;
      for (const Step& step : sequences[s]) {
        // Each step gets a value of its own, so an edit that reaches the wrong entry is noticed.
        // In the first sequence the second "c" carries "3" and must replace "2" before "d" arrives
        // with "4".
        const std::string value = std::to_string(counter++);
        if (step.op == 'o') {
          ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
        } else if (step.op == 'i') {
          ASSERT_EQ(m.insert(step.key, value), SQLITE_OK);
          model[step.key] = {kMutInsert, value};
        } else {
          ASSERT_EQ(m.del(step.key), SQLITE_OK);
          model[step.key] = {kMutDelete, ""};
        }
        // Checking after each step points at the edit that went wrong, and content() does not
        // order the map, so the three modes stay distinct.
        ASSERT_EQ(m.content(), model);
      }
      std::vector<std::string> expected;
      for (const auto& [key, edit] : model) expected.push_back(key);
      EXPECT_EQ(m.keys(), expected);
      for (const auto& [key, edit] : model) EXPECT_NE(m.find(key), nullptr) << key;
    }
  }
}

TEST(MutMap, InlineAndHeapKeysSurviveGrowth) {
  Map m;
  // Forty bytes is the longest key that fits inside the entry; with 41 the key is stored outside
  // it.
  std::string inlineKey(40, 'i'), heapKey(41, 'h');
  ASSERT_EQ(m.insert(inlineKey, "1"), SQLITE_OK);
  ASSERT_EQ(m.insert(heapKey, "2"), SQLITE_OK);
  EXPECT_EQ(m.map.aEntry[0].pKey, m.map.aEntry[0].aKeyInline);
  EXPECT_NE(m.map.aEntry[1].pKey, m.map.aEntry[1].aKeyInline);
  // These inserts make the entry array grow. An inline key moves with its entry, so its pKey must
  // be set to the new place or it would point into the old array.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(m.insert("k" + std::to_string(i), ""), SQLITE_OK);
  ASSERT_NE(m.find(inlineKey), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.find(inlineKey)->pKey), 40), inlineKey);
  ASSERT_NE(m.find(heapKey), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.find(heapKey)->pVal), 1), "2");
}

TEST(MutMap, PositionsStayRightAfterAStaleSortedInsert) {
  Map m;
  for (int i = 100; i < 200; ++i) ASSERT_EQ(m.insert(std::to_string(i), ""), SQLITE_OK);
  ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
  // "0" sorts before "100", so it takes position 0 and moves all hundred other entries up by one.
  ASSERT_EQ(m.insert("0", ""), SQLITE_OK);
  EXPECT_EQ(m.map.positionStale, 1);
  // The order itself is still right after the insert; only the positions remembered for the
  // entries are out of date. The lookups below must bring them up to date: "0" is at 0 and "100"
  // at 1, though "0" was inserted last.
  EXPECT_EQ(m.map.orderDirty, 0);
  std::vector<std::string> keys = m.keys();
  for (size_t p = 0; p < keys.size(); ++p)
    EXPECT_EQ(prollyMutMapOrderIndexFromEntry(&m.map, m.find(keys[p])), int32_t(p)) << keys[p];
}

TEST(MutMap, LongKeysWithEqualHashesStayApart) {
  Map m;
  std::string a(300, 'x'), b(300, 'x');
  // The two keys have the same length and differ only in the byte at index 150.
  b[150] = 'y';
  ASSERT_EQ(m.insert(a, "a"), SQLITE_OK);
  ASSERT_EQ(m.insert(b, "b"), SQLITE_OK);
  EXPECT_EQ(m.map.nEntry, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.find(b)->pVal), 1), "b");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.find(a)->pVal), 1), "a");
  // This confirms the premise: the hashes are equal, so the lookups above could only tell the keys
  // apart by comparing their bytes. If the hash came to cover this byte, the test would need other
  // keys.
  EXPECT_EQ(m.map.aEntry[0].keyHash, m.map.aEntry[1].keyHash);
}

TEST(MutMap, EntryOperationsCheckTheirEntry) {
  Map m;
  ASSERT_EQ(m.insert("a", "1"), SQLITE_OK);
  ProllyMutMapEntry outside{};
  EXPECT_EQ(prollyMutMapReplaceEntry(&m.map, nullptr, nullptr, 0), SQLITE_MISUSE);
  EXPECT_EQ(prollyMutMapDeleteEntry(nullptr, m.find("a")), SQLITE_MISUSE);
  // A null map or entry is misuse, while an entry that does not lie in this map's array is
  // reported as corrupt and must not be changed.
  EXPECT_EQ(prollyMutMapDeleteEntry(&m.map, &outside), SQLITE_CORRUPT);
  ASSERT_EQ(prollyMutMapDeleteEntry(&m.map, m.find("a")), SQLITE_OK);
  EXPECT_EQ(m.content(), (Content{{"a", {kMutDelete, ""}}}));
}

TEST(MutMap, AbsentEditsAppendWithoutLookupAndIterSeekFindsPlaces) {
  Map m;
  // dataOf points into a temporary string that is gone after the statement, so the map must have
  // copied both key and value.
  for (const char* k : {"d", "b", "f"})
    ASSERT_EQ(prollyMutMapInsertAbsent(&m.map, dataOf(k), 1, 0, dataOf(k), 1), SQLITE_OK);
  ASSERT_EQ(prollyMutMapDeleteAbsent(&m.map, dataOf(std::string("a")), 1, 0), SQLITE_OK);
  ProllyMutMapIter it;
  // The entries were added as d, b, f, a. The seek has to order them first and then stops at the
  // first key not below "c", which is "d".
  ASSERT_EQ(prollyMutMapIterSeek(&it, &m.map, dataOf(std::string("c")), 1, 0), SQLITE_OK);
  ASSERT_TRUE(prollyMutMapIterValid(&it));
  EXPECT_EQ(prollyMutMapIterEntry(&it)->pKey[0], 'd');
  // Now ordered: an absent insert takes its sorted place, a present one replaces.
  ASSERT_EQ(prollyMutMapInsertAbsent(&m.map, dataOf(std::string("c")), 1, 0, nullptr, 0), SQLITE_OK);
  ASSERT_EQ(prollyMutMapInsertAbsent(&m.map, dataOf(std::string("b")), 1, 0, dataOf(std::string("B")), 1), SQLITE_OK);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "b", "c", "d", "f"}));
  EXPECT_EQ(m.content()["b"], (Edit{kMutInsert, "B"}));
  // No key is at or above "g", so the seek succeeds but leaves the iterator invalid.
  ASSERT_EQ(prollyMutMapIterSeek(&it, &m.map, dataOf(std::string("g")), 1, 0), SQLITE_OK);
  EXPECT_FALSE(prollyMutMapIterValid(&it));
}

// One step of a savepoint scenario.
struct Step {
  char what;  // 'l' set level, 'i' insert, 'd' delete, 'r' rollback to level, 'c' release level
  std::string key;
  std::string value;
  int level = 0;
};

Step setLevel(int l) { return {'l', "", "", l}; }
Step ins(std::string k, std::string v) { return {'i', std::move(k), std::move(v)}; }
Step del(std::string k) { return {'d', std::move(k), ""}; }
Step rollback(int l) { return {'r', "", "", l}; }
Step release(int l) { return {'c', "", "", l}; }

// Both rollback and release of level L close L and everything inside it, so levelAfter is L - 1.
struct SavepointCase {
  const char* name;
  std::vector<Step> steps;
  Content expected;
  int levelAfter;
};

// A failed ASSERT in here only leaves this helper; the calling test goes on and makes its own
// checks.
void run(Map& m, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.what) {
      case 'l':
        // Opening a savepoint is just this assignment. Nothing is copied at that point, so later
        // edits have to record what they overwrite for the level in force.
        m.map.savepointLevel = s.level;
        break;
      case 'i':
        ASSERT_EQ(m.insert(s.key, s.value), SQLITE_OK);
        break;
      case 'd':
        ASSERT_EQ(m.del(s.key), SQLITE_OK);
        break;
      case 'r':
        ASSERT_EQ(prollyMutMapRollbackToSavepoint(&m.map, s.level), SQLITE_OK);
        break;
      case 'c':
        prollyMutMapReleaseSavepoint(&m.map, s.level);
        break;
    }
  }
}

TEST(MutMapSavepoints, Table) {
  // Releasing an inner level must hand its undo records to the level outside it. In the third case
  // A goes from "0" to "1" at level 1 and to "2" at level 2; after release(2), rollback(1) must
  // still bring back "0".
  const SavepointCase cases[] = {
      {"rollback of the inner level keeps the outer change",
       {setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), ins("B", "b"), rollback(2)},
       {{"A", {kMutInsert, "1"}}},
       1},
      {"release of the outer level after a rollback keeps its value",
       {setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), ins("B", "b"), rollback(2), release(1)},
       {{"A", {kMutInsert, "1"}}},
       0},
      {"a released inner change is undone by the outer rollback",
       {ins("A", "0"), setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), release(2), rollback(1)},
       {{"A", {kMutInsert, "0"}}},
       0},
      {"rollback of the outer level drops keys created inside it",
       {ins("A", "0"), setLevel(1), ins("B", "1"), del("A"), setLevel(2), ins("C", "2"), rollback(1)},
       {{"A", {kMutInsert, "0"}}},
       0},
      {"a delete inside a savepoint is rolled back to the insert",
       {ins("A", "0"), setLevel(1), del("A"), rollback(1)},
       {{"A", {kMutInsert, "0"}}},
       0},
      {"three levels, rollback to the middle one",
       {setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), ins("B", "2"), setLevel(3), ins("A", "3"),
        ins("C", "3"), rollback(2)},
       {{"A", {kMutInsert, "1"}}},
       1},
      {"release of level 3 then rollback of level 3's parent",
       {setLevel(1), ins("A", "1"), setLevel(2), ins("B", "2"), setLevel(3), ins("A", "3"), release(3),
        rollback(2)},
       {{"A", {kMutInsert, "1"}}},
       1},
      {"release of everything keeps every change",
       {setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), del("Z"), setLevel(3), ins("C", "3"),
        release(1)},
       {{"A", {kMutInsert, "2"}}, {"C", {kMutInsert, "3"}}, {"Z", {kMutDelete, ""}}},
       0},
      {"changes after a release of level 1 start a fresh log",
       {setLevel(1), ins("A", "1"), release(1), setLevel(1), ins("A", "2"), rollback(1)},
       {{"A", {kMutInsert, "1"}}},
       0},
      {"rollback on an empty map only sets the level", {setLevel(3), rollback(2)}, {}, 1},
  };
  for (bool keepSorted : {false, true}) {
    for (const SavepointCase& c : cases) {
      Map m(false, keepSorted);
      run(m, c.steps);
      EXPECT_EQ(m.content(), c.expected) << c.name << (keepSorted ? " (sorted map)" : "");
      EXPECT_EQ(m.map.savepointLevel, c.levelAfter) << c.name;
      std::vector<std::string> keys;
      for (const auto& [k, e] : c.expected) keys.push_back(k);
      // A rollback removes entries, so both the order and the lookup index have to follow. keys()
      // checks the first and find() the second.
      EXPECT_EQ(m.keys(), keys) << c.name;
      for (const auto& [k, e] : c.expected) EXPECT_NE(m.find(k), nullptr) << c.name << " " << k;
    }
  }
  Map released;
  run(released, {setLevel(1), ins("A", "1"), setLevel(2), ins("A", "2"), rollback(2), release(1)});
  // Once the outermost savepoint is released nothing can be rolled back, so no undo record may
  // remain for a later level 1 to replay.
  EXPECT_EQ(released.map.nUndo, 0);
}

// Values of new entries share blocks; replacements, deletes, lookups between appends and emptying
// the map must leave every value intact, whatever its size.
TEST(MutMap, ValuesSurviveSharedBlocksReplacementsAndClears) {
  Map m;
  for (int round = 0; round < 2; ++round) {
    Content model;
    for (int i = 0; i < 3000; ++i) {
      std::string key = "key" + std::to_string(i);
      // Lengths range from 0 to 1199 bytes, and the letter depends on the round, so bytes left
      // over from the first round would show up in the second.
      std::string value(size_t(i * 37 % 1200), char('a' + (i + round) % 26));
      ASSERT_EQ(m.insert(key, value), SQLITE_OK);
      model[key] = {kMutInsert, value};
      if (i % 7 == 3) {
        // A lookup links the entries appended since the last one into the hash index.
        std::string earlier = "key" + std::to_string(i / 2);
        ProllyMutMapEntry* e = m.find(earlier);
        ASSERT_NE(e, nullptr) << earlier;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->pVal), size_t(e->nVal)), model[earlier].value);
      }
    }
    for (int i = 0; i < 3000; i += 5) {
      std::string key = "key" + std::to_string(i);
      if (i % 3 == 0) {
        ASSERT_EQ(m.del(key), SQLITE_OK);
        model[key] = {kMutDelete, ""};
      } else {
        // Odd i gets 1500 bytes, longer than any value written above, and even i gets 3. So i = 5
        // takes a long value, i = 10 a short one, and multiples of 15 are deleted instead.
        std::string value(size_t(i % 2 ? 1500 : 3), 'R');
        ASSERT_EQ(m.insert(key, value), SQLITE_OK);
        model[key] = {kMutInsert, value};
      }
    }
    ASSERT_EQ(m.content(), model) << "round " << round;
    EXPECT_EQ(m.find("key-absent"), nullptr);
    // The clear must empty the lookup index too, or key1 would still be found. The second round
    // then fills the same map again.
    prollyMutMapClear(&m.map);
    EXPECT_EQ(m.find("key1"), nullptr);
  }
}

// Random edits under random nested savepoints against a stack of snapshots.
TEST(MutMapSavepoints, MatchModelUnderRandomEdits) {
  for (bool keepSorted : {false, true}) {
    std::mt19937 rng(keepSorted ? 11 : 7);
    Map m(false, keepSorted);
    Content model;
    // snapshots[L - 1] is the content when level L was opened, so the number of snapshots always
    // equals the open level.
    std::vector<Content> snapshots;
    for (int step = 0; step < 6000; ++step) {
      int choice = int(rng() % 100);
      std::string key = "k" + std::to_string(rng() % 60);
      if (choice < 45) {
        std::string value(rng() % 50, char('a' + rng() % 26));
        ASSERT_EQ(m.insert(key, value), SQLITE_OK);
        model[key] = {kMutInsert, value};
      } else if (choice < 70) {
        ASSERT_EQ(m.del(key), SQLITE_OK);
        model[key] = {kMutDelete, ""};
      } else if (choice < 80 && snapshots.size() < 6) {
        snapshots.push_back(model);
        m.map.savepointLevel = int32_t(snapshots.size());
      } else if (choice < 88 && !snapshots.empty()) {
        int level = 1 + int(rng() % snapshots.size());
        ASSERT_EQ(prollyMutMapRollbackToSavepoint(&m.map, level), SQLITE_OK);
        // The snapshot of the chosen level is restored before it is dropped. With four levels open
        // and level 2 chosen, the model goes back to snapshots[1] and one snapshot remains.
        model = snapshots[size_t(level - 1)];
        snapshots.resize(size_t(level - 1));
      } else if (choice < 95 && !snapshots.empty()) {
        int level = 1 + int(rng() % snapshots.size());
        prollyMutMapReleaseSavepoint(&m.map, level);
        // A release forgets the same snapshots but leaves the model alone, because the edits now
        // belong to the level outside.
        snapshots.resize(size_t(level - 1));
      } else if (choice < 97) {
        ASSERT_EQ(ensureOrder(&m.map), SQLITE_OK);
      } else if (snapshots.empty()) {
        prollyMutMapClear(&m.map);
        model.clear();
      }
      // The level is compared after each step because it is cheap; the whole content is compared
      // only every 50 steps and once at the end.
      ASSERT_EQ(m.map.savepointLevel, int32_t(snapshots.size()));
      if (step % 50 == 0) {
        ASSERT_EQ(m.content(), model) << "step " << step;
      }
    }
    EXPECT_EQ(m.content(), model);
    std::vector<std::string> keys;
    for (const auto& [k, e] : model) keys.push_back(k);
    EXPECT_EQ(m.keys(), keys);
  }
}

}  // namespace
