/*
 * Rewrites one side's rows into the merged column layout. The three CREATE texts are parsed into
 * column lists, mapColumns gives each side column a slot, and an identity mapping ends the work
 * early unless appendOnly is set. Otherwise the side's tree is walked in key order, the reference
 * tree tells which rows the target already has, and the rebuilt records go to a chunker that
 * yields the new root. Row values only point into the side's current record or the default
 * buffers, so both must outlive the building of that record.
 */
#include "merge/relayout.h"

#include <cstring>
#include <vector>

#include "btree/btree_ops.h"
#include "btree/prolly_btree.h"
#include "encoding/big_endian.h"
#include "merge/schema_column_merge.h"
#include "merge/schema_compare.h"
#include "prolly/chunker.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"
#include "vc/private_schema.h"

namespace {

constexpr int32_t kMaxMergedColumns = 2000;

// The columns of a table that its records store, with their defaults and declared types.
constexpr const char* kDefaultsQuery =
    "SELECT dflt_value, type FROM pragma_table_xinfo(%Q) WHERE hidden = 0 ORDER BY cid";

bool tailsEquivalent(const ParsedColumn& a, const ParsedColumn& b) { return parsedColumnDefinitionsMatch(&a, &b) != 0; }

int32_t positionOf(const ParsedColumn* columns, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (sqlite3_stricmp(columns[i].name, name) == 0) return i;
  }
  return -1;
}

// Owns the three parsed lists, so the early returns in normalizeSideToMergedLayout release
// whatever was parsed up to then.
struct Layouts {
  ParsedColumn* anc = nullptr;
  int32_t ancCount = 0;
  ParsedColumn* target = nullptr;
  int32_t targetCount = 0;
  ParsedColumn* side = nullptr;
  int32_t sideCount = 0;
  ~Layouts() {
    freeColumns(anc, ancCount);
    freeColumns(target, targetCount);
    freeColumns(side, sideCount);
  }
};

// Where each side column goes in the merged layout (-1: discarded); the merged width.
int mapColumns(const Layouts& l, std::vector<int32_t>* map, int32_t* width) {
  *width = l.targetCount;
  map->assign(static_cast<size_t>(l.sideCount), -1);
  for (int32_t i = 0; i < l.sideCount; i++) {
    const char* name = l.side[i].name;
    const int32_t inTarget = positionOf(l.target, l.targetCount, name);
    if (inTarget >= 0) {
      (*map)[i] = inTarget;
      continue;
    }
    int32_t k = positionOf(l.anc, l.ancCount, name);
    // A rename in place: the ancestor's column at this position is gone from the side by name and
    // its definition matches. With ancestor (a, b), side (a, c) and target (a, b), c fails both
    // name lookups, takes k = 1 from b and lands in target slot 1 instead of being appended.
    if (k < 0 && i < l.ancCount && positionOf(l.side, l.sideCount, l.anc[i].name) < 0 &&
        tailsEquivalent(l.side[i], l.anc[i])) {
      k = i;
    }
    // No ancestor column stands behind it, so the side added it. With three target columns and two
    // such additions, the slots are 3 and 4 and the width ends at 5.
    if (k < 0) {
      (*map)[i] = (*width)++;
      continue;
    }
    int32_t mapped = positionOf(l.target, l.targetCount, l.anc[k].name);
    if (mapped < 0 && k < l.targetCount && tailsEquivalent(l.target[k], l.anc[k])) mapped = k;
    (*map)[i] = mapped;
  }
  return *width > kMaxMergedColumns ? 1 : SQLITE_OK;
}

// The value of one parsed field, pointing into the record.
RecordValue fieldValue(const uint8_t* record, uint32_t serialType, uint32_t offset) {
  // Decodes by SQLite serial type; types 8 and 9 are constants with no stored bytes. Serial type
  // 19 is odd, hence text, of (19 - 12) / 2 = 3 bytes, the integer division absorbing the odd one.
  // Types without a branch stay NULL.
  RecordValue value{};
  value.type = kRecordNull;
  const uint8_t* at = record + offset;
  if (serialType >= 1 && serialType <= 6) {
    value.type = kRecordInteger;
    value.integer = record::getInteger(at, serialType);
  } else if (serialType == 7) {
    const uint64_t bits = decodeBigEndian64(at);
    value.type = kRecordReal;
    memcpy(&value.real, &bits, sizeof value.real);
  } else if (serialType == 8 || serialType == 9) {
    value.type = kRecordInteger;
    value.integer = serialType == 9 ? 1 : 0;
  } else if (serialType >= 12) {
    value.type = serialType % 2 == 0 ? kRecordBlob : kRecordText;
    value.data = at;
    value.length = static_cast<int32_t>((serialType - 12) / 2);
  }
  return value;
}

// The record of no fields: a header that holds only its own size.
constexpr uint8_t kEmptyRecord[] = {0x01};

// Holds what a rewrite keeps open, so that an early return frees it. The side cursor is closed
// even if a failed default load returned before it was initialized, when it is still zeroed; the
// reference cursor needs its flag because it may stay unopened.
struct Rewrite {
  ProllyCursor side{};
  ProllyCursor reference{};
  bool referenceOpen = false;
  ProllyChunker chunker{};  // the new tree, built in key order as the side's rows are read
  MergeColDefaults targetDefaults{};
  MergeColDefaults sideDefaults{};
  VaskmereParsedRecord* parsed = nullptr;
  ~Rewrite() {
    prollyCursorClose(&side);
    if (referenceOpen) prollyCursorClose(&reference);
    prollyChunkerFree(&chunker);
    mergeColDefaultsFree(&targetDefaults);
    mergeColDefaultsFree(&sideDefaults);
    sqlite3_free(parsed);
  }
};

}  // namespace

void mergeColDefaultsFree(MergeColDefaults* defaults) {
  if (defaults->buffers != nullptr) {
    for (int32_t i = 0; i < defaults->count; i++) sqlite3_free(defaults->buffers[i]);
  }
  sqlite3_free(defaults->buffers);
  sqlite3_free(defaults->values);
  *defaults = MergeColDefaults{};
}

// Creates the table in a scratch database and reads its columns twice, first to count them, then
// to evaluate each default. A default that cannot be prepared or run does not set rc, so it leaves
// its column NULL and the load goes on.
int mergeColDefaultsLoad(const char* createSql, const char* table, MergeColDefaults* defaults) {
  *defaults = MergeColDefaults{};
  sqlite3* scratch = nullptr;
  int rc = vaskmereOpenPrivateDatabase(&scratch);
  if (rc == SQLITE_OK) rc = sqlite3_exec(scratch, createSql, nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  char* sql = rc == SQLITE_OK ? sqlite3_mprintf(kDefaultsQuery, table) : nullptr;
  if (rc == SQLITE_OK && sql == nullptr) rc = SQLITE_NOMEM;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(scratch, sql, -1, &query, nullptr);
  sqlite3_free(sql);
  int32_t count = 0;
  while (rc == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) count++;
  // sqlite3_reset reports the error of a failed step, so a counting loop cut short is caught here
  // instead of giving a short count.
  if (rc == SQLITE_OK) rc = sqlite3_reset(query);
  if (rc == SQLITE_OK && count > 0) {
    defaults->values = static_cast<RecordValue*>(sqlite3_malloc64(sizeof(RecordValue) * static_cast<uint64_t>(count)));
    defaults->buffers = static_cast<uint8_t**>(sqlite3_malloc64(sizeof(uint8_t*) * static_cast<uint64_t>(count)));
    if (defaults->values == nullptr || defaults->buffers == nullptr) {
      rc = SQLITE_NOMEM;
    } else {
      // Set only once both arrays exist, because mergeColDefaultsFree walks buffers up to count.
      defaults->count = count;
      for (int32_t i = 0; i < count; i++) {
        defaults->values[i] = RecordValue{};
        defaults->values[i].type = kRecordNull;
        defaults->buffers[i] = nullptr;
      }
    }
  }
  int step = SQLITE_DONE;
  for (int32_t i = 0; rc == SQLITE_OK && (step = sqlite3_step(query)) == SQLITE_ROW; i++) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    if (i >= defaults->count || text == nullptr || *text == '\0') continue;
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
    char* plain = sqlite3_mprintf("SELECT %s", text);
    sqlite3_stmt* value = nullptr;
    if (plain == nullptr) rc = SQLITE_NOMEM;
    if (rc == SQLITE_OK && sqlite3_prepare_v2(scratch, plain, -1, &value, nullptr) == SQLITE_OK &&
        sqlite3_step(value) == SQLITE_ROW) {
      // A column value lasts only until its statement moves on and must not be altered in place,
      // so the affinity is applied to a private copy.
      sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(value, 0));
      if (v == nullptr) {
        rc = SQLITE_NOMEM;
      } else {
        // The column's affinity, as the SQL engine applies it when it stores the default.
        const char affinity = sqlite3AffinityType(type == nullptr ? "" : type, nullptr);
        // DEFAULT '5' on an INTEGER column becomes the integer 5 here, and DEFAULT 5 on a TEXT
        // column the text '5', which is why the type is read after this call.
        sqlite3ValueApplyAffinity(v, affinity, SQLITE_UTF8);
        RecordValue& out = defaults->values[i];
        switch (sqlite3_value_type(v)) {
          case SQLITE_INTEGER:
            out.type = kRecordInteger;
            out.integer = sqlite3_value_int64(v);
            break;
          case SQLITE_FLOAT:
            out.type = kRecordReal;
            out.real = sqlite3_value_double(v);
            break;
          case SQLITE_TEXT:
          case SQLITE_BLOB: {
            const bool isText = sqlite3_value_type(v) == SQLITE_TEXT;
            const void* bytes = isText ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
            const int length = sqlite3_value_bytes(v);
            // The extra byte keeps the request above zero for an empty text or blob, since
            // sqlite3_malloc64(0) returns null and would pass for a lack of memory.
            auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(length) + 1));
            if (copy == nullptr) {
              rc = SQLITE_NOMEM;
              break;
            }
            if (length > 0) memcpy(copy, bytes, static_cast<size_t>(length));
            defaults->buffers[i] = copy;
            out.type = isText ? kRecordText : kRecordBlob;
            out.data = copy;
            out.length = length;
            break;
          }
          default:
            break;
        }
        sqlite3_value_free(v);
      }
    }
    sqlite3_finalize(value);
    sqlite3_free(plain);
  }
  if (rc == SQLITE_OK && step != SQLITE_DONE) rc = step;
  sqlite3_finalize(query);
  sqlite3_close(scratch);
  if (rc != SQLITE_OK) mergeColDefaultsFree(defaults);
  return rc;
}

// Presets *out to the side's root, so a failure or an unchanged layout leaves the caller the
// original tree. Keys are carried over as they are, so the walk in key order also feeds the
// chunker in key order.
int normalizeSideToMergedLayout(sqlite3* db, const char* table, const ProllyHash& reference, const ProllyHash& side,
                                uint8_t sideFlags, const char* ancSql, const char* targetSql, const char* sideSql,
                                int appendOnly, ProllyHash* out) {
  *out = side;
  Layouts layouts;
  int rc = parseColumns(ancSql, &layouts.anc, &layouts.ancCount);
  if (rc == SQLITE_OK) rc = parseColumns(targetSql, &layouts.target, &layouts.targetCount);
  if (rc == SQLITE_OK) rc = parseColumns(sideSql, &layouts.side, &layouts.sideCount);
  if (rc != SQLITE_OK) return rc;
  std::vector<int32_t> map;
  int32_t width = 0;
  rc = mapColumns(layouts, &map, &width);
  if (rc != SQLITE_OK) return rc;
  // Under appendOnly an identity mapping still needs the rewrite: side (a, b) against target (a,
  // b, c DEFAULT 5) maps to 0 and 1, yet the rows have to receive the 5.
  bool identity = !appendOnly;
  for (int32_t i = 0; identity && i < layouts.sideCount; i++) identity = map[i] == i;
  if (identity) return SQLITE_OK;

  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  Rewrite work;
  rc = mergeColDefaultsLoad(targetSql, table, &work.targetDefaults);
  if (rc == SQLITE_OK) rc = mergeColDefaultsLoad(sideSql, table, &work.sideDefaults);
  if (rc != SQLITE_OK) return rc;
  work.parsed = static_cast<VaskmereParsedRecord*>(sqlite3_malloc64(sizeof(VaskmereParsedRecord)));
  if (work.parsed == nullptr) return SQLITE_NOMEM;
  const bool intKeys = (sideFlags & prolly::kTableIntKey) != 0;
  work.chunker.store = &p->pStore->chunkStore;
  work.chunker.cache = &p->pStore->cache;
  work.chunker.keyFlags = sideFlags;
  work.chunker.leavesUncached = 1;
  prollyCursorInit(&work.side, &p->pStore->chunkStore, &p->pStore->cache, &side, sideFlags, 0);
  // With appendOnly every row takes the defaults: whether the target has the row does not matter.
  const bool hasReference = !prollyHashIsEmpty(&reference) && !appendOnly;
  bool referenceAtEnd = false;
  if (hasReference) {
    prollyCursorInit(&work.reference, &p->pStore->chunkStore, &p->pStore->cache, &reference, sideFlags, 0);
    work.referenceOpen = true;
    if (intKeys) {
      int referenceEmpty = 0;
      rc = prollyCursorFirst(&work.reference, &referenceEmpty);
      if (rc != SQLITE_OK) return rc;
      referenceAtEnd = referenceEmpty || work.reference.state != prolly::kCursorOnEntry;
    }
  }
  std::vector<RecordValue> values(static_cast<size_t>(width));
  int empty = 0;
  rc = prollyCursorFirst(&work.side, &empty);
  bool onEntry = rc == SQLITE_OK && !empty && work.side.state == prolly::kCursorOnEntry;
  while (rc == SQLITE_OK && onEntry) {
    const ProllyNode* leaf = prolly::cursorLeaf(&work.side);
    const int index = work.side.levels[work.side.depth].index;
    const uint8_t* key = prolly::nodeKey(leaf, index);
    const int32_t keyLength = prolly::nodeKeyLength(leaf, index);
    const int64_t intKey = intKeys ? prollyCursorIntKey(&work.side) : 0;
    bool newToTarget = true;
    if (hasReference && intKeys) {
      // Both trees come in key order: the reference cursor only moves forward.
      while (rc == SQLITE_OK && !referenceAtEnd && prollyCursorIntKey(&work.reference) < intKey) {
        // With reference keys 1, 4, 9 and side keys 4, 5, the walk passes 1 and stops at 4, a
        // match; for 5 it passes 4 and stops at 9, so row 5 is new to the target.
        rc = prollyCursorNext(&work.reference);
        referenceAtEnd = work.reference.state != prolly::kCursorOnEntry;
      }
      if (rc != SQLITE_OK) break;
      newToTarget = referenceAtEnd || prollyCursorIntKey(&work.reference) != intKey;
    } else if (hasReference) {
      int res = 0;
      rc = prollyCursorSeekBlob(&work.reference, key, keyLength, &res);
      if (rc != SQLITE_OK) break;
      newToTarget = !(res == 0 && work.reference.state == prolly::kCursorOnEntry);
    }
    // The slots are reused from row to row, so values of the previous row are cleared first.
    for (auto& value : values) {
      value = RecordValue{};
      value.type = kRecordNull;
    }
    // The number of leading slots written; those past it are left out of the record. Defaults of
    // NULL, NULL, 5, NULL give 3, and a stored field in slot 3 raises it to 4.
    int32_t length = 0;
    if (newToTarget || appendOnly) {
      for (int32_t m = 0; m < width && m < work.targetDefaults.count && m < layouts.targetCount; m++) {
        values[m] = work.targetDefaults.values[m];
      }
      // Columns that only the side has lie past the target's, so the side's own declaration
      // supplies their defaults.
      for (int32_t i = 0; i < layouts.sideCount && i < work.sideDefaults.count; i++) {
        if (map[i] >= layouts.targetCount) values[map[i]] = work.sideDefaults.values[i];
      }
      for (int32_t m = 0; m < width; m++) {
        if (values[m].type != kRecordNull) length = m + 1;
      }
    }
    const uint8_t* record = nullptr;
    int32_t recordLength = 0;
    prollyCursorValue(&work.side, &record, &recordLength);
    if (vaskmereParseRecordStrict(record, recordLength, work.parsed) == SQLITE_OK) {
      // A record may hold fewer fields than the table has columns; a missing one keeps whatever
      // its slot was given above.
      for (int32_t i = 0; i < work.parsed->nField && i < layouts.sideCount; i++) {
        const int32_t j = map[i];
        if (j < 0) continue;
        values[j] = fieldValue(record, work.parsed->aSerialType[i], work.parsed->aOffset[i]);
        // A field the row stored stays, NULL included, so the row still reads as it did.
        if (j + 1 > length) length = j + 1;
      }
    }
    uint8_t* built = nullptr;
    int32_t builtLength = 0;
    // With no slot to write, built stays null without that being an error, and the empty record is
    // stored so that the key survives.
    if (length > 0) {
      built = vaskmereBuildRecord(values.data(), length, &builtLength);
      if (built == nullptr) rc = SQLITE_NOMEM;
    }
    if (rc == SQLITE_OK) {
      rc = addToLevel(&work.chunker, 0, key, keyLength, built != nullptr ? built : kEmptyRecord,
                      built != nullptr ? builtLength : static_cast<int32_t>(sizeof kEmptyRecord), 0, 0);
    }
    sqlite3_free(built);
    // Moves on only after the row was added, because the key and field values were read in place
    // from the current entry.
    if (rc == SQLITE_OK) rc = prollyCursorNext(&work.side);
    onEntry = rc == SQLITE_OK && work.side.state == prolly::kCursorOnEntry;
  }
  if (rc == SQLITE_OK) rc = prollyChunkerFinish(&work.chunker);
  if (rc == SQLITE_OK) *out = work.chunker.root;
  return rc;
}
