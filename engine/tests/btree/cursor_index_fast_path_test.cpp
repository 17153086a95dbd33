// The shortcuts of index seeks: a whole key found by hash among the pending edits or by an exact
// tree seek, keys of integer probes, the miss cache that lets the following write skip its lookup,
// and the search by record comparison for collations keys cannot order. Each is shown taken, and
// random differential runs check that every answer is the one SQLite's record comparison asks for.
#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "btree/prolly_index_probe.h"
#include "prolly/sort_key.h"
#include "index_cursor_fixture.h"

namespace {

using sortkeytest::Bytes;
using sortkeytest::FieldOrder;
using sortkeytest::TestValue;
using sortkeytest::kTwoPow53;

// A case-insensitive collation under a name the sort keys do not know.
int customNocase(void*, int n1, const void* a, int n2, const void* b) {
  // The texts are not NUL-terminated, so the shared length is compared first and the length
  // difference decides ties: "Apple" and "APPLE" give 0, "ab" against "abc" gives -1.
  int c = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), n1 < n2 ? n1 : n2);
  return c != 0 ? c : n1 - n2;
}

// Runs index seeks and gathers what a caller can observe, next to SQLite's own record comparison
// as the reference. Tests then look at cursor fields to tell which shortcut produced the answer.
class IndexFastPathTest : public IndexCursorFixture {
 protected:
  void SetUp() override {
    IndexCursorFixture::SetUp();
    // Registered during setup, so the collation exists before a test asks for it by name.
    ASSERT_EQ(sqlite3_create_collation(sql.db(), "CUSTOMNOCASE", SQLITE_UTF8, nullptr, customNocase), SQLITE_OK);
  }

  // The defaults describe a seek that found no row: landed stays empty unless the cursor rests on
  // an entry.
  struct Answer {
    int res = 0;
    bool eqSeen = false;
    bool eof = true;
    Bytes landed;
  };

  Answer seek(ProllyBtCursor* cur, UnpackedRecord* probe) {
    Answer answer;
    // SQLite's comparison sets eqSeen but does not clear it, so a probe used before would
    // otherwise report an old match.
    probe->eqSeen = 0;
    EXPECT_EQ(prollyBtCursorIndexMoveto(&cur->base, probe, &answer.res), SQLITE_OK);
    answer.eqSeen = probe->eqSeen != 0;
    answer.eof = prollyBtCursorEof(&cur->base) != 0;
    if (!answer.eof) answer.landed = payloadOf(cur);
    return answer;
  }

  // Whether the record matches the probe on every probe field, and the comparison's sign.
  static bool equalToProbe(const Bytes& record, UnpackedRecord* probe, int* cmp) {
    // Cleared for the same reason as in seek, since one probe is compared with many records in
    // turn.
    probe->eqSeen = 0;
    *cmp = sortkeytest::sign(sqlite3VdbeRecordCompare(static_cast<int>(record.size()), record.data(), probe));
    // When all probe fields match, the comparison returns default_rc and sets eqSeen. With
    // default_rc -1 an equal record gives cmp -1, so testing cmp for 0 alone would miss it.
    return *cmp == 0 || probe->eqSeen;
  }
};

TEST_F(IndexFastPathTest, WholeKeyOfAPendingInsertIsFoundByHash) {
  KeyInfo* keyInfo = sql.keyInfo({{false, "NOCASE"}, {false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  insert(writer, sql.record({TestValue::text("committed"), TestValue::integerOf(1)}));
  // The flush moves the first row into the tree; the row inserted next stays a pending edit, so
  // the seek has both sources to choose from.
  flushTable(iTable);
  Bytes pending = sql.record({TestValue::text("Pending"), TestValue::integerOf(2)});
  insert(writer, pending);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  // The NOCASE probe folds to the same key as the stored text.
  Answer answer = seek(cur, probeOf(keyInfo, sql.record({TestValue::text("PENDING"), TestValue::integerOf(2)}), 2));
  EXPECT_EQ(answer.res, 0);
  EXPECT_TRUE(answer.eqSeen);
  EXPECT_EQ(answer.landed, pending) << "the stored record comes back, with its own case";
  EXPECT_TRUE(cur->physPos && cur->treeSeekPending) << "found by hash, the tree not moved";
  // Stepping from there joins the tree lazily.
  EXPECT_EQ(prollyBtCursorPrevious(&cur->base, 0), SQLITE_OK);
  EXPECT_EQ(payloadOf(cur), sql.record({TestValue::text("committed"), TestValue::integerOf(1)}));
}

TEST_F(IndexFastPathTest, WholeKeyOfACommittedEntryIsAnExactTreeSeek) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  for (int i = 0; i < 50; i++) insert(writer, sql.record({TestValue::integerOf(i), TestValue::integerOf(i * 7)}));
  flushTable(iTable);
  // Keeps the pending edits non-empty, so the exact tree seek is shown to work even when there is
  // something to merge. Its key lies above the committed ones, which makes it the last row of the
  // later scan.
  insert(writer, sql.record({TestValue::integerOf(1000), TestValue::integerOf(1)}));
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  Bytes wanted = sql.record({TestValue::integerOf(20), TestValue::integerOf(140)});
  Answer answer = seek(cur, probeOf(keyInfo, wanted, 2));
  EXPECT_EQ(answer.res, 0);
  EXPECT_TRUE(answer.eqSeen);
  EXPECT_EQ(answer.landed, wanted);
  EXPECT_FALSE(cur->mergeActive) << "answered by the tree seek alone";
  EXPECT_EQ(cur->tree.state, prolly::kCursorOnEntry);
  // The next step merges the pending insert above every committed key.
  std::vector<Bytes> rest;
  while (prollyBtCursorNext(&cur->base, 0) == SQLITE_OK) rest.push_back(payloadOf(cur));
  // From 20 on, the committed rows 21 to 49 are 29, and the pending row 1000 makes 30.
  ASSERT_EQ(rest.size(), 30u);
  EXPECT_EQ(rest.back(), sql.record({TestValue::integerOf(1000), TestValue::integerOf(1)}));
}

TEST_F(IndexFastPathTest, PendingDeleteOfAWholeKeyIsNotAnExactHit) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  std::vector<Bytes> rows;
  for (int i = 1; i <= 3; i++) rows.push_back(sql.record({TestValue::integerOf(i), TestValue::integerOf(i)}));
  for (const Bytes& row : rows) insert(writer, row);
  flushTable(iTable);
  // The tree still holds this row; only the pending delete hides it. A seek that trusted the tree
  // alone would report an exact hit.
  remove(writer, keyInfo, rows[1]);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  Answer answer = seek(cur, probeOf(keyInfo, rows[1], 2));
  // Either neighbour, row 1 or row 3, is a valid place to land, so only the mismatch is checked
  // and not its sign.
  EXPECT_NE(answer.res, 0);
  EXPECT_FALSE(answer.eqSeen);
  EXPECT_NE(answer.landed, rows[1]);
}

// A table without rowids stores its rows under their key fields only: a probe naming every
// column still finds the row whose key it names (with default_rc -1 that row counts as below the
// probe, and the answer may be the entry after it).
TEST_F(IndexFastPathTest, TableProbeWithMoreThanItsKeyFieldsFindsTheRow) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  // Only the first column forms the key, while the row and the probe carry both.
  keyInfo->nKeyField = 1;
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  // The reading cursor below gets the same flag, because both must treat the entries as table rows
  // keyed by the first column alone.
  writer->isTableRoot = 1;
  std::vector<Bytes> rows;
  for (int key : {1, 2, 3}) rows.push_back(sql.record({TestValue::text("k" + std::to_string(key)), TestValue::integerOf(key)}));
  for (const Bytes& row : rows) insert(writer, row);
  flushTable(iTable);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  cur->isTableRoot = 1;
  for (int defaultRc : {0, 1}) {
    SCOPED_TRACE(defaultRc);
    Answer answer = seek(cur, probeOf(keyInfo, rows[1], 2, defaultRc));
    EXPECT_EQ(answer.landed, rows[1]);
    // All probe fields match, so the result is default_rc itself, and eqSeen is what tells the
    // caller that the row was found.
    EXPECT_EQ(answer.res, defaultRc);
    EXPECT_TRUE(answer.eqSeen);
  }
}

// The only row inserted is pending, so an exact seek would have to land on it. The pin is set
// before the seek, which must then return an error.
TEST_F(IndexFastPathTest, PinnedCursorRefusesToLandOnAPendingInsert) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  Bytes row = sql.record({TestValue::integerOf(5)});
  insert(writer, row);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  prollyBtCursorCursorPin(&cur->base);
  int res = 0;
  EXPECT_EQ(prollyBtCursorIndexMoveto(&cur->base, probeOf(keyInfo, row, 1), &res), SQLITE_CONSTRAINT_PINNED);
}

// A whole-key miss is remembered; the insert right after it adds the entry without a lookup, and
// any change of the pending edits in between makes the insert look again.
TEST_F(IndexFastPathTest, MissCacheServesTheFollowingWriteOnlyWhileTheEditsStayUnchanged) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  // A second write cursor changes the same pending edits behind the first one's back, which is
  // what makes a remembered miss stale.
  ProllyBtCursor* other = openCursor(bt, iTable, true, keyInfo);
  insert(writer, sql.record({TestValue::integerOf(1), TestValue::text("seed")}));
  flushTable(iTable);
  insert(other, sql.record({TestValue::integerOf(2), TestValue::text("pending")}));
  struct Case {
    const char* name;
    bool otherWritesFirst;
  };
  for (const Case& c : {Case{"unchanged", false}, Case{"changed in between", true}}) {
    SCOPED_TRACE(c.name);
    // The two rounds use keys 10 and 20, so the first round's insert cannot turn the second
    // round's miss into a hit.
    Bytes row = sql.record({TestValue::integerOf(c.otherWritesFirst ? 20 : 10), TestValue::text(c.name)});
    Answer answer = seek(writer, probeOf(keyInfo, row, 2));
    EXPECT_NE(answer.res, 0);
    ASSERT_TRUE(writer->missCached);
    // The remembered miss refers to the key just built in the seek buffer, so their lengths must
    // agree.
    EXPECT_EQ(writer->missKeyLength, static_cast<uint32_t>(writer->nSeekKey));
    // The other cursor inserts the very row that was missed. If the writer still relied on its old
    // miss, the row would be added a second time and the scan below would show it.
    if (c.otherWritesFirst) insert(other, row);
    insert(writer, row);
    // The write ends the remembered miss in both rounds, whether or not it could be used.
    EXPECT_FALSE(writer->missCached);
  }
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  std::vector<Bytes> expected = {
      sql.record({TestValue::integerOf(1), TestValue::text("seed")}),
      sql.record({TestValue::integerOf(2), TestValue::text("pending")}),
      sql.record({TestValue::integerOf(10), TestValue::text("unchanged")}),
      sql.record({TestValue::integerOf(20), TestValue::text("changed in between")}),
  };
  EXPECT_EQ(scan(cur, 1), expected) << "each key once";
  // After the reversal the last element is row 1, the committed one, so the removal below acts on
  // an entry of the tree and leaves three of the four rows.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(scan(cur, -1), expected);
  // Deleting after an exact hit on a committed entry goes through the miss cache as well.
  remove(writer, keyInfo, expected.back());
  EXPECT_EQ(scan(cur, 1).size(), 3u);
}

// Seeks with each probe, then encodes the same fields with the general encoder and compares the
// two keys byte for byte. A difference would make integer probes miss entries whose keys the
// general encoder wrote.
TEST_F(IndexFastPathTest, IntegerProbesBuildTheSameKeyAsTheGeneralEncoder) {
  // The explicit BINARY collation counts as plain here. A descending or NOCASE field takes the
  // general encoder even when its value is an integer.
  KeyInfo* ascending = sql.keyInfo({{false, nullptr}, {false, "BINARY"}, {false, nullptr}});
  KeyInfo* descending = sql.keyInfo({{true, nullptr}, {false, nullptr}});
  KeyInfo* collated = sql.keyInfo({{false, "NOCASE"}, {false, nullptr}});
  struct Case {
    const char* name;
    KeyInfo* keyInfo;
    std::vector<TestValue> values;
    int fields;
    bool integer;
  };
  // A case may hold more values than it probes: the first has three values and two fields, which
  // makes it a prefix probe. The integer flag tells whether the short encoding is expected.
  const std::vector<Case> cases = {
      {"two small integers", ascending, {TestValue::integerOf(3), TestValue::integerOf(-4), TestValue::integerOf(0)}, 2,
       true},
      {"whole key near 2^53", ascending,
       {TestValue::integerOf(kTwoPow53 + 1), TestValue::integerOf(kTwoPow53), TestValue::integerOf(-kTwoPow53 - 3)}, 3,
       true},
      {"extremes", ascending, {TestValue::integerOf(INT64_MIN), TestValue::integerOf(INT64_MAX)}, 2, true},
      {"a real field", ascending, {TestValue::integerOf(1), TestValue::realOf(2.5)}, 2, false},
      {"a text field", ascending, {TestValue::integerOf(1), TestValue::text("1")}, 2, false},
      {"descending field", descending, {TestValue::integerOf(1), TestValue::integerOf(2)}, 2, false},
      {"collated field", collated, {TestValue::integerOf(1), TestValue::integerOf(2)}, 2, false},
  };
  ProllyBtCursor* cur = openCursor(bt, iTable, false, ascending);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One cursor serves all the cases, so its key description is exchanged to agree with the
    // probe's before each seek.
    cur->pKeyInfo = c.keyInfo;
    UnpackedRecord* probe = probeOf(c.keyInfo, sql.record(c.values), c.fields);
    // A count above zero means the integer path applies, so the key comparison below really covers
    // it in the cases marked true.
    EXPECT_EQ(describeIndexProbe(cur, probe).integerFields > 0, c.integer);
    int res = 0;
    ASSERT_EQ(prollyBtCursorIndexMoveto(&cur->base, probe, &res), SQLITE_OK);
    // The encoder allocates this buffer and reports its capacity and length; the loop frees it
    // with sqlite3_free after the comparison.
    unsigned char* general = nullptr;
    int capacity = 0;
    int length = 0;
    // A prefix is passed as its field count and a whole key as 0: two fields out of three give 2,
    // three out of three give 0.
    int prefix = c.fields < c.keyInfo->nAllField ? c.fields : 0;
    ASSERT_EQ(sortKeyFromMemPrefixCollBuffer(probe->aMem, probe->nField, prefix, c.keyInfo, &general, &capacity,
                                             &length),
              SQLITE_OK);
    // The seek leaves its encoded key in the cursor's buffer, which is read here before the next
    // round overwrites it.
    EXPECT_EQ(Bytes(cur->pSeekKey, cur->pSeekKey + cur->nSeekKey), Bytes(general, general + length));
    sqlite3_free(general);
  }
}

// Sort keys cannot fold case for a collation they do not know, so "Apple" and "APPLE" get
// different keys. The seek must then compare records, over the tree and the pending edits
// together.
TEST_F(IndexFastPathTest, CustomCollationFindsTheEqualEntryByComparison) {
  KeyInfo* keyInfo = sql.keyInfo({{false, "CUSTOMNOCASE"}, {false, nullptr}});
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  Bytes committed = sql.record({TestValue::text("Apple"), TestValue::integerOf(1)});
  Bytes pending = sql.record({TestValue::text("BANANA"), TestValue::integerOf(2)});
  Bytes replaced = sql.record({TestValue::text("Cherry"), TestValue::integerOf(3)});
  for (const Bytes& row : {committed, replaced}) insert(writer, row);
  // These thirty rows sort above the probes, so the wanted entries lie among others that the
  // search has to pass over.
  for (int i = 0; i < 30; i++) insert(writer, sql.record({TestValue::text("zz" + std::to_string(i)), TestValue::integerOf(i)}));
  flushTable(iTable);
  // After the flush one entry exists only as a pending insert, and another is still in the tree
  // but deleted by a pending edit.
  insert(writer, pending);
  remove(writer, keyInfo, replaced);
  struct Case {
    const char* name;
    std::vector<TestValue> probe;
    const Bytes* expected;  // null: no equal entry
    bool pendingEntry;
  };
  const Case cases[] = {
      {"committed entry, other case", {TestValue::text("APPLE"), TestValue::integerOf(1)}, &committed, false},
      {"pending entry, other case", {TestValue::text("banana"), TestValue::integerOf(2)}, &pending, true},
      {"deleted entry", {TestValue::text("cherry"), TestValue::integerOf(3)}, nullptr, false},
      {"same text, other number", {TestValue::text("apple"), TestValue::integerOf(9)}, nullptr, false},
  };
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackedRecord* probe = probeOf(keyInfo, sql.record(c.probe), 2);
    EXPECT_TRUE(describeIndexProbe(cur, probe).customCollation);
    Answer answer = seek(cur, probe);
    // Without an equal entry the landing place is left open: the cursor may be at the end or on a
    // neighbour, as long as that neighbour does not match the probe.
    if (c.expected == nullptr) {
      EXPECT_NE(answer.res, 0);
      if (!answer.eof) {
        int cmp = 0;
        EXPECT_FALSE(equalToProbe(answer.landed, probe, &cmp));
      }
      continue;
    }
    EXPECT_EQ(answer.res, 0);
    EXPECT_TRUE(answer.eqSeen);
    EXPECT_EQ(answer.landed, *c.expected);
    // physPos is set only when the cursor rests on a pending edit, so it shows which of the two
    // sources supplied the entry.
    EXPECT_EQ(cur->physPos != 0, c.pendingEntry);
  }
}

// Random index contents, partly committed and partly pending (inserts, replacements under lossy
// collations, deletes), probed with whole keys, prefixes and every default_rc: each answer must be
// the neighbour SQLite's record comparison asks for, and a probe equal to a live entry must land on
// it with res 0.
struct Layout {
  const char* name;
  // Sort direction and collation of each field; the last one plays the rowid and receives small
  // integers.
  std::vector<FieldOrder> fields;
};
// GoogleTest finds this overload by argument type and prints the layout's name in failure messages
// instead of its raw bytes.
void PrintTo(const Layout& c, std::ostream* out) { *out << c.name; }


class IndexSeekDifferential : public IndexFastPathTest, public ::testing::WithParamInterface<Layout> {};

// Builds an index with a mirror of its live rows, checks a full scan against the mirror, then
// sends 400 random probes. Each answer is judged by comparing the landed entry and one neighbour
// with the probe.
TEST_P(IndexSeekDifferential, AnswersMatchTheRecordComparison) {
  KeyInfo* keyInfo = sql.keyInfo(GetParam().fields);
  const int nAll = keyInfo->nAllField;
  // The seed is fixed for a given number of fields, so a failing probe comes back on the next run.
  std::mt19937_64 random(0x5EED + nAll);
  auto randomValue = [&](int field) -> TestValue {
    // Only six rowids, so equal keys and replacements turn up often.
    if (field == nAll - 1) return TestValue::integerOf(static_cast<int64_t>(random() % 6));  // the rowid
    switch (random() % 4) {
      case 0: {
        // The offsets run from -2 to 2, which covers both sides of 2^53, where doubles stop
        // holding every integer. The largest base reaches INT64_MAX - 6 at most, so the sum cannot
        // overflow.
        static const int64_t kBases[] = {0, kTwoPow53, -kTwoPow53, INT64_MAX - 8};
        return TestValue::integerOf(kBases[random() % 4] + static_cast<int64_t>(random() % 5) - 2);
      }
      case 1:
        // Gives 2^53, 2^53 + 2 or 2^53 + 4, all exact as doubles. The first two also occur as
        // integers above, so values of different type can be equal.
        return TestValue::realOf(static_cast<double>(kTwoPow53) + static_cast<double>(random() % 3) * 2);
      case 2: {
        // Several of these are equal only under a collation: "ab" and "AB" under NOCASE, "ab" and
        // "ab " under RTRIM.
        static const char* kTexts[] = {"ab", "AB", "ab ", "Ab  ", "b", "B", "abc", ""};
        return TestValue::text(kTexts[random() % 8]);
      }
      default:
        return TestValue::null();
    }
  };
  auto randomRecord = [&]() {
    std::vector<TestValue> values;
    for (int f = 0; f < nAll; f++) values.push_back(randomValue(f));
    return sql.record(values);
  };
  // The live entries by stored key, as the tree and the pending edits hold them.
  std::map<Bytes, Bytes> live;
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  for (int i = 0; i < 150; i++) {
    Bytes row = randomRecord();
    insert(writer, row);
    // Assigning by sort key lets a later row replace an earlier one with the same key, as the
    // insert does in the index. Two rows differing only in case under NOCASE thus count as one,
    // with the last text kept.
    live[sortkeytest::sortKeyOf(row, keyInfo)] = row;
  }
  flushTable(iTable);
  for (int i = 0; i < 60; i++) {
    if (random() % 3 == 0 && !live.empty()) {
      auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
      // The removal reads the row through the iterator, so it has to come before the erase that
      // invalidates it.
      remove(writer, keyInfo, it->second);
      live.erase(it);
    } else {
      Bytes row = randomRecord();
      insert(writer, row);
      live[sortkeytest::sortKeyOf(row, keyInfo)] = row;
    }
  }
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  // The map is ordered by key bytes, so the rows come out in the order a forward scan must
  // produce.
  std::vector<Bytes> stored;
  for (const auto& [key, row] : live) stored.push_back(row);
  EXPECT_EQ(scan(cur, 1), stored);
  for (int i = 0; i < 400; i++) {
    // About half the probes are copies of live rows, which guarantees plenty of matches; the rest
    // are mostly near misses.
    Bytes source = random() % 2 == 0 ? std::next(live.begin(), static_cast<long>(random() % live.size()))->second
                                     : randomRecord();
    int fields = 1 + static_cast<int>(random() % nAll);
    int defaultRc = static_cast<int>(random() % 3) - 1;
    UnpackedRecord* probe = probeOf(keyInfo, source, fields, defaultRc);
    SCOPED_TRACE(testing::Message() << "probe " << sortkeytest::toHex(source) << " fields " << fields << " rc "
                                    << defaultRc);
    // Searches the mirror one row at a time, independently of the index, for anything that matches
    // on the probed fields.
    bool anyEqual = false;
    for (const Bytes& row : stored) {
      int cmp = 0;
      anyEqual = anyEqual || equalToProbe(row, probe, &cmp);
    }
    Answer answer = seek(cur, probe);
    ASSERT_FALSE(answer.eof);
    int here = 0;
    bool equal = equalToProbe(answer.landed, probe, &here);
    if (answer.res == 0) {
      EXPECT_TRUE(equal) << "res 0 on an entry that is not the probe's equal";
    } else {
      // The sign must describe the landed entry, negative when it lies below the probe. For an
      // equal entry with a nonzero default_rc that is the sign of default_rc.
      EXPECT_EQ(sortkeytest::sign(answer.res), here);
    }
    // Limited to whole keys with default_rc 0, since with another default_rc an equal entry is not
    // reported as 0.
    if (fields == nAll && defaultRc == 0 && anyEqual) {
      EXPECT_EQ(answer.res, 0) << "a whole key equal to a live entry is found";
    }
    if (answer.res < 0 && prollyBtCursorNext(&cur->base, 0) == SQLITE_OK) {
      // The call also stores the neighbour's comparison in here, which the next line checks. An
      // equal neighbour is excused when default_rc is nonzero: with 1 it counts as above the
      // probe, so landing just before it is right.
      EXPECT_FALSE(equalToProbe(payloadOf(cur), probe, &here) && defaultRc == 0) << "skipped an equal entry";
      EXPECT_GT(here, 0) << "a later entry is not above the probe";
    } else if (answer.res > 0 && prollyBtCursorPrevious(&cur->base, 0) == SQLITE_OK) {
      // Called only for the sign it stores in here. With default_rc 1 equal entries count as
      // above, so the cursor must be on the first of them and the entry before must be lower.
      equalToProbe(payloadOf(cur), probe, &here);
      EXPECT_LT(here, 0) << "an earlier entry is not below the probe";
    }
  }
}

// The layouts cover plain order, a case-folding field with a descending one, and a descending
// field that ignores trailing spaces. The names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, IndexSeekDifferential,
                         ::testing::Values(Layout{"plain", {{false, nullptr}, {false, nullptr}, {false, nullptr}}},
                                           Layout{"nocase_desc", {{false, "NOCASE"}, {true, nullptr}, {false, nullptr}}},
                                           Layout{"rtrim_desc", {{true, "RTRIM"}, {false, nullptr}}}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
