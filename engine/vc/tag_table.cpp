/*
 * Answers scans over the tags held in the chunk store's refs. The filter step empties the cursor
 * and copies the matching tags into rows of its own; stepping, end test, columns and rowid then
 * work only from those rows and an index into them. Each row owns its texts, so the clear function
 * must run before the rows are dropped: the filter calls it first, and the close template is given
 * the same function.
 */
#include "vc/tag_table.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "objects/hash_text.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kTagSchema =
    "CREATE TABLE x(tag_name TEXT, tag_hash TEXT, tagger TEXT, email TEXT, date TEXT, message TEXT)";
// The order must match the columns of kTagSchema, because SQLite passes a column by position: date
// is the fifth column, so kTagDate is 4.
enum TagColumn { kTagName, kTagHash, kTagger, kTagEmail, kTagDate, kTagMessage };

// One tag as the scan copied it; absent texts stay absent.
struct TagRow {
  char* name;
  ProllyHash commit;
  char* tagger;
  char* email;
  char* message;
  int64_t time;
};

struct TagCursor {
  // Must stay the first member: tagCursor casts SQLite's pointer to this base straight to the
  // whole cursor.
  sqlite3_vtab_cursor base{};
  SqliteArray<TagRow> rows;
  int32_t index = 0;

  void tagCurClearSnapshot() {
    for (TagRow& row : rows) {
      sqlite3_free(row.name);
      sqlite3_free(row.tagger);
      sqlite3_free(row.email);
      sqlite3_free(row.message);
    }
    // Dropping the rows right after freeing their texts means a second clear finds nothing to free
    // again.
    rows.truncate(0);
    index = 0;
  }

  // Copies the tag; SQLITE_NOMEM leaves nothing of it behind.
  int take(const ChunkStoreTag& tag) {
    // A missing name is copied as "", so a null row.name can only mean that the allocation failed.
    // The other texts may be null simply because the tag has none.
    TagRow row{
        copyOwnedString(tag.name != nullptr ? tag.name : ""), tag.commitHash, nullptr, nullptr, nullptr, tag.time};
    bool copied = row.name != nullptr;
    if (copied && tag.tagger != nullptr) copied = (row.tagger = copyOwnedString(tag.tagger)) != nullptr;
    if (copied && tag.email != nullptr) copied = (row.email = copyOwnedString(tag.email)) != nullptr;
    if (copied && tag.message != nullptr) copied = (row.message = copyOwnedString(tag.message)) != nullptr;
    if (copied && rows.push(row) == SQLITE_OK) return SQLITE_OK;
    // Texts not reached are still null, which sqlite3_free ignores, so one cleanup serves a
    // failure at any step.
    sqlite3_free(row.name);
    sqlite3_free(row.tagger);
    sqlite3_free(row.email);
    sqlite3_free(row.message);
    return SQLITE_NOMEM;
  }
};

TagCursor* tagCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<TagCursor*>(cursor); }

int tagConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kTagSchema, table);
}

int tagBestIndex(sqlite3_vtab*, sqlite3_index_info* info) { return vaskmereBestIndexByName(info, kTagName); }

int tagFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  TagCursor* c = tagCursor(cursor);
  // SQLite may filter the same cursor repeatedly, for instance on the inner side of a join, so the
  // rows of the previous pass go first.
  c->tagCurClearSnapshot();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  // An unversioned main database gives an empty table, not an error.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  const RefsState& refs = mainProllyBtree(db)->pStore->chunkStore.refs;
  const char* sought = nullptr;
  if (plan == kVaskmerePlanName && argc == 1) {
    sought = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // An equality with SQL NULL holds for no row, so the scan stays empty.
    if (sought == nullptr) return SQLITE_OK;
  }
  for (int32_t i = 0; i < refs.tagCount; i++) {
    const ChunkStoreTag& tag = refs.tags[i];
    // The lookup compares bytes, so case matters. A tag without a name shows up only in a full
    // scan, as an empty string.
    if (sought != nullptr && (tag.name == nullptr || std::strcmp(tag.name, sought) != 0)) continue;
    if (c->take(tag) != SQLITE_OK) {
      c->tagCurClearSnapshot();
      return SQLITE_NOMEM;
    }
    if (sought != nullptr) break;
  }
  return SQLITE_OK;
}

int tagNext(sqlite3_vtab_cursor* cursor) {
  tagCursor(cursor)->index++;
  return SQLITE_OK;
}

int tagEof(sqlite3_vtab_cursor* cursor) {
  const TagCursor* c = tagCursor(cursor);
  // An empty snapshot is at its end at once, since index 0 is not below size 0.
  return c->index >= c->rows.size() ? 1 : 0;
}

void resultTextOrEmpty(sqlite3_context* context, const char* text) {
  sqlite3_result_text(context, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

int tagColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const TagCursor* c = tagCursor(cursor);
  const TagRow& row = c->rows.begin()[c->index];
  switch (column) {
    case kTagName:
      resultTextOrEmpty(context, row.name);
      break;
    case kTagHash: {
      char text[kHashTextLength + 1];
      vaskmereHashToHex(row.commit, text);
      sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
      break;
    }
    case kTagger:
      resultTextOrEmpty(context, row.tagger);
      break;
    case kTagEmail:
      resultTextOrEmpty(context, row.email);
      break;
    case kTagDate: {
      char text[32];
      // When the time cannot be formatted no result is set, and SQLite then reports the column as
      // NULL.
      if (vaskmereFormatCommitTime(row.time, text)) sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
      break;
    }
    case kTagMessage:
      resultTextOrEmpty(context, row.message);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// The rowid is the position in this snapshot, so the same tag can have another rowid in the next
// scan or in a lookup by name, where it is 0.
int tagRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = tagCursor(cursor)->index;
  return SQLITE_OK;
}

}  // namespace

const sqlite3_module tagModule = vaskmereEponymousModule(
    tagConnect, tagBestIndex, vaskmereCursorOpen<TagCursor>,
    vaskmereCursorClose<TagCursor, &TagCursor::tagCurClearSnapshot>, tagFilter, tagNext, tagEof, tagColumn, tagRowid);
