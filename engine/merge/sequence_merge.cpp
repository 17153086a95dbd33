/*
 * Merges three versions of a tree of name and integer rows so that no counter falls below the
 * value either branch reached. readCounters loads each tree into a Counters list; the merge then
 * goes through their rows and collects edits with putCounter. The edits are applied on top of our
 * tree, so rows that only we have stay as they are.
 */
#include "merge/sequence_merge.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "prolly/cursor.h"
#include "prolly/mutate.h"
#include "record/record_build.h"
#include "record/record_parse_strict.h"

namespace {

// One counter row: its rowid, the table name (an owned copy) and the counter.
struct Counter {
  char* name;
  int64_t seq;
  int64_t rowid;
};

struct Counters {
  Counter* rows = nullptr;
  int32_t count = 0;
  // Releases the names on every way out of the merge, including early returns; only rows below
  // `count` are expected to hold a name.
  ~Counters() {
    for (int32_t i = 0; i < count; i++) sqlite3_free(rows[i].name);
    sqlite3_free(rows);
  }
  const Counter* named(const char* name) const {
    for (int32_t i = 0; i < count; i++) {
      if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
    }
    return nullptr;
  }
};

// Reads every (name, integer) row of the tree.
int readCounters(ProllyBtree* p, const ProllyHash& root, uint8_t flags, VaskmereParsedRecord* parsed,
                 Counters* out) {
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  ProllyCursor cursor;
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &root, flags, 0);
  int empty = 0;
  int rc = prollyCursorFirst(&cursor, &empty);
  while (rc == SQLITE_OK && !empty && cursor.state == prolly::kCursorOnEntry) {
    const uint8_t* record = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cursor, &record, &length);
    RecordValue name{};
    RecordValue seq{};
    // A row that does not parse, has fewer than two fields or holds other types is passed over
    // without an error.
    if (vaskmereParseRecordStrict(record, length, parsed) == SQLITE_OK && parsed->nField >= 2 &&
        serialValueFromRecordField(record, static_cast<uint32_t>(length), *parsed, 0, &name) == SQLITE_OK &&
        serialValueFromRecordField(record, static_cast<uint32_t>(length), *parsed, 1, &seq) == SQLITE_OK &&
        name.type == kRecordText && seq.type == kRecordInteger) {
      auto* grown = static_cast<Counter*>(
          sqlite3_realloc64(out->rows, sizeof(Counter) * (static_cast<uint64_t>(out->count) + 1)));
      char* copy = static_cast<char*>(sqlite3_malloc64(static_cast<uint64_t>(name.length) + 1));
      // A successful realloc may have freed the old block, so the new pointer is kept even when
      // the name's allocation failed; the destructor would otherwise free a stale one.
      if (grown != nullptr) out->rows = grown;
      if (grown == nullptr || copy == nullptr) {
        sqlite3_free(copy);
        rc = SQLITE_NOMEM;
        break;
      }
      // The names are needed after the cursor is closed, so each gets its own copy, with a
      // terminator added for strcmp.
      std::memcpy(copy, name.data, static_cast<size_t>(name.length));
      copy[name.length] = '\0';
      out->rows[out->count++] = Counter{copy, seq.integer, prollyCursorIntKey(&cursor)};
    }
    rc = prollyCursorNext(&cursor);
  }
  prollyCursorClose(&cursor);
  return rc;
}

// Writes the counter under the given rowid as a two-field record, name first, which is the layout
// readCounters expects.
int putCounter(ProllyMutMap* edits, int64_t rowid, const char* name, int64_t seq) {
  RecordValue values[2]{};
  values[0].type = kRecordText;
  values[0].data = reinterpret_cast<const uint8_t*>(name);
  values[0].length = static_cast<int32_t>(std::strlen(name));
  values[1].type = kRecordInteger;
  values[1].integer = seq;
  int32_t length = 0;
  uint8_t* record = vaskmereBuildRecord(values, 2, &length);
  if (record == nullptr) return SQLITE_NOMEM;
  const int rc = prollyMutMapInsert(edits, nullptr, 0, rowid, record, length);
  sqlite3_free(record);
  return rc;
}

}  // namespace

int mergeSequenceCounters(sqlite3* db, const ProllyHash& ancestorRoot, const ProllyHash& oursRoot,
                          const ProllyHash& theirsRoot, uint8_t flags, ProllyHash* merged) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  auto* parsed = static_cast<VaskmereParsedRecord*>(sqlite3_malloc64(sizeof(VaskmereParsedRecord)));
  if (parsed == nullptr) return SQLITE_NOMEM;
  Counters anc, ours, theirs;
  int rc = readCounters(p, ancestorRoot, flags, parsed, &anc);
  if (rc == SQLITE_OK) rc = readCounters(p, oursRoot, flags, parsed, &ours);
  if (rc == SQLITE_OK) rc = readCounters(p, theirsRoot, flags, parsed, &theirs);
  sqlite3_free(parsed);
  if (rc != SQLITE_OK) return rc;
  ProllyMutMap edits;
  prollyMutMapInit(&edits, 1, 1);
  // New rows are numbered after our highest rowid, because a rowid from theirs may already belong
  // to another table in our tree. With our rowids 1 and 4, the first new row gets 5.
  int64_t nextRowid = 1;
  for (int32_t i = 0; i < ours.count; i++) {
    if (ours.rows[i].rowid >= nextRowid) nextRowid = ours.rows[i].rowid + 1;
  }
  for (int32_t i = 0; i < theirs.count && rc == SQLITE_OK; i++) {
    const Counter& row = theirs.rows[i];
    const Counter* mine = ours.named(row.name);
    if (mine != nullptr) {
      // The higher counter wins and keeps our rowid: ours 7 against theirs 9 writes 9, while
      // theirs 5 writes nothing.
      if (row.seq > mine->seq) rc = putCounter(&edits, mine->rowid, mine->name, row.seq);
    } else if (anc.named(row.name) == nullptr) {
      // Only a name unknown to the ancestor is added. One that the ancestor had and ours lacks was
      // removed on our side, and it stays removed.
      rc = putCounter(&edits, nextRowid++, row.name, row.seq);
    }
  }
  if (rc == SQLITE_OK) {
    ProllyMutator mutator{&p->pStore->chunkStore, &p->pStore->cache, oursRoot, &edits, flags, ProllyHash{},
                          ProllyFlushPath::kNone};
    rc = prollyMutateFlush(&mutator);
    // *merged is written only after a successful flush, so on failure the caller's value is
    // unchanged.
    if (rc == SQLITE_OK) *merged = mutator.newRoot;
  }
  prollyMutMapFree(&edits);
  return rc;
}
