/*
 * Tells for each row of a table at the head commit which commit gave it its present content.
 * bmFilter does all the work: collectRows copies the admitted head rows into the cursor, then
 * walkFirstParents goes back through history and compares each commit's version of the table with
 * its parent's. A row that differs is claimed by that commit and skipped from then on, and the
 * walk ends once the unresolved count reaches zero. Rows refer to claims by index, so several rows
 * share one claim and the claims array may move as it grows. The remaining cursor methods just
 * read these arrays.
 */
#include "history/blame_table.h"

#include <cstring>

#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "history/catalog_table.h"
#include "history/key_bounds.h"
#include "history/version_rows.h"
#include "objects/hash_text.h"
#include "prolly/tree_diff.h"
#include "prolly/value_equality.h"
#include "vc/clustered_key.h"
#include "vc/record_fields.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Counts the columns after the key: commit, commit_date, committer, email and message. blameSchema
// and the switch in bmColumn must agree with it.
constexpr int kCommitColumns = 5;
// A blame row array above this would pass 2^31 bytes.
constexpr int64_t kMaxRows = 19173961;

// Bits of the plan: an equality on the INTEGER PRIMARY KEY, or the range operators.
constexpr int kKeyEq = 1;
constexpr int kKeyGe = 2;
constexpr int kKeyLe = 4;
constexpr int kKeyGt = 8;
constexpr int kKeyLt = 16;

// Used for both packing and unpacking the plan; id >= 5 AND id < 9 gives 2|16 = 18.
constexpr KeyRangeBits kRangeBits = {kKeyGe, kKeyGt, kKeyLe, kKeyLt};

// The declared primary key, kept on the table object.
struct BlameKey {
  int32_t count;
  int32_t* positions;  // column positions in the table, in key order
  int32_t rowidColumn;  // the key column that is the INTEGER rowid key, or -1
};

// Accepts null, and frees the positions before the struct that points to them.
void freeBlameKey(void* kept) {
  auto* key = static_cast<BlameKey*>(kept);
  if (key != nullptr) sqlite3_free(key->positions);
  sqlite3_free(key);
}

const BlameKey& blameKeyOf(sqlite3_vtab* table) {
  return *static_cast<const BlameKey*>(reinterpret_cast<VaskmerePerTableVtab*>(table)->kept);
}

// A commit that claimed rows.
struct Claim {
  // Kept as text because it is returned for each row the commit claimed; the extra byte holds the
  // terminator.
  char hash[kHashTextLength + 1];
  VaskmereCommit commit;  // author, e-mail, message and time
};

// The row owns key and record, which BlameCursor::reset frees. key stays null in a table keyed by
// integers, where intKey identifies the row.
struct BlameRow {
  int64_t intKey;
  uint8_t* key;  // copy of the key bytes of a table keyed by bytes
  int32_t keyLength;
  uint8_t* record;  // the row at the head, rebuilt from the key where the stored value is empty
  int32_t length;
  int32_t claim;  // index into the claims, or -1 while unresolved
};

// base must stay first, since SQLite's cursor pointer is cast to this type.
struct BlameCursor {
  sqlite3_vtab_cursor base{};
  SqliteArray<BlameRow> rows;
  SqliteArray<Claim> claims;
  int64_t unresolved = 0;
  int32_t index = 0;
  bool intKeys = false;

  // The elements are plain structs, so what they point to is freed before the arrays are cut to
  // zero. intKeys keeps its value until collectRows sets it again.
  void reset() {
    for (BlameRow& row : rows) {
      sqlite3_free(row.key);
      sqlite3_free(row.record);
    }
    rows.truncate(0);
    for (Claim& claim : claims) vaskmereCommitClear(&claim.commit);
    claims.truncate(0);
    unresolved = 0;
    index = 0;
  }
};

// The key columns of the live table, in key order, as PRAGMA table_info gives them.
struct KeyColumn {
  // position counts table columns from 0 and ordinal counts places in the key from 1. For t(a, b,
  // PRIMARY KEY(b, a)), a has position 0 and ordinal 2, and b has position 1 and ordinal 1.
  int32_t position;
  int32_t ordinal;
  bool integer;
  char* name;
};

// Columns arrive in table order, not key order; declareBlame sorts them. The caller frees the
// names, also after a failure that left some of them in the array.
int readKeyColumns(sqlite3* db, const char* table, SqliteArray<KeyColumn>* columns) {
  char* sql = sqlite3_mprintf("PRAGMA main.table_info(\"%w\")", table);
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_free(sql);
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
  while (rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    // This field of table_info is 0 for a column outside the primary key.
    const int ordinal = sqlite3_column_int(statement, 5);
    if (ordinal < 1) continue;
    if (columns->size() >= limit) {
      rc = SQLITE_TOOBIG;
      break;
    }
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
    KeyColumn column{sqlite3_column_int(statement, 0), ordinal,
                     type != nullptr && sqlite3_stricmp(type, "INTEGER") == 0, copyOwnedString(name != nullptr ? name : "")};
    // A name that did not reach the array is freed here, as freeKeyColumns would not find it.
    if (column.name == nullptr || (rc = columns->push(column)) != SQLITE_OK) {
      sqlite3_free(column.name);
      rc = SQLITE_NOMEM;
    }
  }
  // The loop ends on a step error just as on the last row; finalizing brings that error out.
  const int finalized = sqlite3_finalize(statement);
  return rc == SQLITE_OK ? finalized : rc;
}

void freeKeyColumns(SqliteArray<KeyColumn>* columns) {
  for (KeyColumn& column : *columns) sqlite3_free(column.name);
  columns->truncate(0);
}

// An unknown table answers false, the same as a rowid table.
bool isWithoutRowid(sqlite3* db, const char* table) {
  Table* live = sqlite3FindTable(db, table, "main");
  return live != nullptr && !HasRowid(live);
}

// Only the rowid key gets a declared type. The other key columns have none, so SQLite applies no
// type affinity to them.
char* blameSchema(const SqliteArray<KeyColumn>& columns, int32_t rowidColumn) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(");
  for (int32_t i = 0; i < columns.size(); ++i) {
    sqlite3_str_appendf(text, "%s\"%w\"%s", i > 0 ? ", " : "", columns[i].name, i == rowidColumn ? " INTEGER" : "");
  }
  sqlite3_str_appendall(text, ", \"commit\" TEXT, commit_date TEXT, committer TEXT, email TEXT, message TEXT)");
  return sqlite3_str_finish(text);
}

// Builds the table object once the key is known; the key columns' names go into the schema only.
int declareBlame(sqlite3* db, const char* table, SqliteArray<KeyColumn>& columns, sqlite3_vtab** vtab) {
  // A stable insertion sort by key ordinal.
  for (int32_t i = 1; i < columns.size(); ++i) {
    // With a at ordinal 2 and b at ordinal 1, one swap gives b, a. Whole structs move, so each
    // name pointer stays in the array exactly once.
    for (int32_t j = i; j > 0 && columns[j - 1].ordinal > columns[j].ordinal; --j) {
      const KeyColumn swap = columns[j - 1];
      columns[j - 1] = columns[j];
      columns[j] = swap;
    }
  }
  // Only a single INTEGER key on a table with rowids is the rowid itself. The result is therefore
  // 0 or -1, never a later column.
  const int32_t rowidColumn = columns.size() == 1 && columns[0].integer && !isWithoutRowid(db, table) ? 0 : -1;
  char* schema = blameSchema(columns, rowidColumn);
  if (schema == nullptr) return SQLITE_NOMEM;
  int rc = sqlite3_declare_vtab(db, schema);
  sqlite3_free(schema);
  if (rc != SQLITE_OK) return rc;
  auto* object = static_cast<VaskmerePerTableVtab*>(sqlite3_malloc(sizeof(VaskmerePerTableVtab)));
  auto* key = static_cast<BlameKey*>(sqlite3_malloc(sizeof(BlameKey)));
  auto* positions = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * static_cast<size_t>(columns.size())));
  char* name = copyOwnedString(table);
  // The four allocations are checked together; sqlite3_free ignores null, so whichever ones
  // succeeded are released.
  if (object == nullptr || key == nullptr || positions == nullptr || name == nullptr) {
    sqlite3_free(object);
    sqlite3_free(key);
    sqlite3_free(positions);
    sqlite3_free(name);
    return SQLITE_NOMEM;
  }
  for (int32_t i = 0; i < columns.size(); ++i) positions[i] = columns[i].position;
  *key = BlameKey{columns.size(), positions, rowidColumn};
  // Clears the members not set below. The key description goes into kept, with its own release
  // function.
  std::memset(object, 0, sizeof *object);
  object->vtab.db = db;
  object->declaredAt = vaskmereMainSchemaMark(db);
  object->table = name;
  object->kept = key;
  object->freeKept = freeBlameKey;
  *vtab = &object->vtab.base;
  return SQLITE_OK;
}

// Reads the key of the live table and declares a schema from it, so the output columns differ from
// table to table.
int bmConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** vtab, char** error) {
  const char* table = vaskmerePerTableName(kBlameTablePrefix, argc, argv);
  SqliteArray<KeyColumn> columns;
  int rc = readKeyColumns(db, table, &columns);
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
  // The key and the five commit columns must fit together: a limit of 2000 allows 1995 key
  // columns.
  if (rc == SQLITE_TOOBIG || (rc == SQLITE_OK && (limit < kCommitColumns || columns.size() > limit - kCommitColumns))) {
    *error = sqlite3_mprintf("vask_blame_%s: output schema exceeds column limit", table);
    rc = SQLITE_TOOBIG;
  } else if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("vask_blame_%s: failed to read schema", table);
  } else if (columns.size() == 0) {
    *error = sqlite3_mprintf("vask_blame_%s: table has no primary key", table);
    // table_info returns no rows for a table that does not exist, so that case ends here too.
    rc = SQLITE_ERROR;
  } else {
    rc = declareBlame(db, table, columns, vtab);
  }
  // The names were needed for the schema text alone; the positions were copied into the BlameKey.
  freeKeyColumns(&columns);
  return rc;
}

int bmBestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
  info->idxNum = 0;
  info->estimatedCost = 100000;
  info->estimatedRows = 1000;
  const BlameKey& key = blameKeyOf(table);
  // Bounds are pushed down only for a single rowid key. Other keys are read in full and filtered
  // by SQLite.
  if (key.count != 1 || key.rowidColumn != 0) return SQLITE_OK;
  KeyConstraints keyConstraints;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (c.iColumn == 0) keyConstraints.note(i, c.op);
  });
  // An equality takes the one argument and leaves range conditions to SQLite, which also tests the
  // equality again because omit is not set.
  if (keyConstraints.eq >= 0) {
    info->aConstraintUsage[keyConstraints.eq].argvIndex = 1;
    info->idxNum = kKeyEq;
    info->estimatedCost = 100;
    info->estimatedRows = 1;
    return SQLITE_OK;
  }
  int argument = 0;
  if (keyConstraints.packRanges(info, kRangeBits, &argument)) {
    info->estimatedCost = 1000;
    info->estimatedRows = 100;
  }
  return SQLITE_OK;
}

// The key of the entry under a tree cursor.
void cursorKey(const ProllyCursor& cursor, const uint8_t** key, int32_t* length) {
  // The returned pointer leads into the leaf node, so a caller that keeps the key past the
  // cursor's next move must copy it.
  const ProllyNode* leaf = prolly::cursorLeaf(&cursor);
  const int i = cursor.levels[cursor.depth].index;
  *key = prolly::nodeKey(leaf, i);
  *length = prolly::nodeKeyLength(leaf, i);
}

// Every row of the head's table the key conditions admit, in key order.
int collectRows(BlameCursor* c, sqlite3* db, const char* table, const ProllyHash& root, uint8_t flags,
                const KeyScan& scan) {
  // Set from the head's version; findRow and resultKeyColumn later choose the key form by it.
  c->intKeys = (flags & prolly::kTableIntKey) != 0;
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  VersionRows rows;
  bool onRow = false;
  int rc = versionRowsOpen(&rows, mainProllyBtree(db), root, flags, scan, &onRow);
  while (rc == SQLITE_OK && onRow) {
    if (c->rows.size() >= kMaxRows) {
      rc = SQLITE_NOMEM;
      break;
    }
    rc = versionRowsTake(&rows, db, table);
    BlameRow row{rows.key, nullptr, 0, nullptr, 0, -1};
    // The record is taken over by the row, since the scan goes on to the next entry while the rows
    // stay until the reset.
    if (rc == SQLITE_OK) rc = versionRowsDetachRecord(&rows, &row.record, &row.length);
    if (rc == SQLITE_OK && !c->intKeys) {
      const uint8_t* key = nullptr;
      cursorKey(rows.cursor, &key, &row.keyLength);
      // A request for zero bytes returns null from sqlite3_malloc, which would look like a lack of
      // memory, so at least one byte is asked for.
      row.key = static_cast<uint8_t*>(sqlite3_malloc(row.keyLength > 0 ? row.keyLength : 1));
      if (row.key == nullptr) rc = SQLITE_NOMEM;
      if (rc == SQLITE_OK) std::memcpy(row.key, key, static_cast<size_t>(row.keyLength));
    }
    if (rc == SQLITE_OK) rc = c->rows.push(row);
    // This row is not in the array yet, so reset would miss it. Rows pushed earlier are freed by
    // bmFilter's reset.
    if (rc != SQLITE_OK) {
      sqlite3_free(row.key);
      sqlite3_free(row.record);
      break;
    }
    rc = versionRowsNext(&rows, scan, &onRow);
  }
  versionRowsClear(&rows);
  // Each row starts without a claim, and claimRows counts this down.
  c->unresolved = c->rows.size();
  return rc;
}

// Whether the reference's stored value of the row holds what the row holds at the head: records
// compared field by field (a re-encoded value is no change), a value stored only in the key rebuilt
// first.
int sameContent(sqlite3* db, const char* table, const BlameRow& row, const uint8_t* key, int32_t keyLength,
                const uint8_t* value, int32_t length, bool* same) {
  *same = false;
  uint8_t* rebuilt = nullptr;
  // An empty value means the row lives in its key alone. The caller passes a key only when the
  // reference is keyed by bytes.
  if (length == 0 && key != nullptr) {
    const int rc = vaskmereRecordFromClusteredKey(db, table, key, keyLength, &rebuilt, &length);
    if (rc != SQLITE_OK) return rc;
    value = rebuilt;
  }
  // Two records that cannot be compared count as different, and two absent ones as the same.
  int equal = 0;
  if (row.record != nullptr && value != nullptr &&
      diffRecordsEqualFieldwise(row.record, row.length, value, length, &equal) == SQLITE_OK) {
    *same = equal != 0;
  } else {
    *same = row.record == nullptr && value == nullptr;
  }
  sqlite3_free(rebuilt);
  return SQLITE_OK;
}

// Claims for the commit every unresolved row marked changed.
int claimRows(BlameCursor* c, const ProllyHash& hash, VaskmereCommit* commit, const bool* changed) {
  bool any = false;
  // A first pass avoids storing a claim that no row would use. Marks on rows already claimed are
  // ignored, so the marking functions may set them freely.
  for (int32_t i = 0; i < c->rows.size() && !any; ++i) any = c->rows[i].claim < 0 && changed[i];
  if (!any) return SQLITE_OK;
  Claim claim{};
  vaskmereHashToHex(hash, claim.hash);
  // The claim takes over the commit's strings. The caller's struct is emptied so that its later
  // vaskmereCommitClear does not free them a second time.
  claim.commit = *commit;
  *commit = VaskmereCommit{};
  const int rc = c->claims.push(claim);
  if (rc != SQLITE_OK) {
    vaskmereCommitClear(&claim.commit);
    return rc;
  }
  for (int32_t i = 0; i < c->rows.size(); ++i) {
    if (c->rows[i].claim < 0 && changed[i]) {
      // The new claim is the last element, so the first commit that claims rows gets index 0.
      c->rows[i].claim = c->claims.size() - 1;
      --c->unresolved;
    }
  }
  return SQLITE_OK;
}

// The row with the key, by binary search over the rows in key order, or -1.
int32_t findRow(const BlameCursor& c, const ProllyDiffChange& change) {
  // This works only because collectRows stored the rows in tree order, and the comparison below
  // has to follow that same order.
  int32_t low = 0;
  int32_t high = c.rows.size() - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const BlameRow& row = c.rows[middle];
    int order = 0;
    if (c.intKeys) {
      order = row.intKey < change.intKey ? -1 : row.intKey > change.intKey ? 1 : 0;
    } else {
      // Bytes are compared over the shared length, and on a tie the shorter key comes first: 01 02
      // sorts before 01 02 00.
      const int32_t shorter = row.keyLength < change.nKey ? row.keyLength : change.nKey;
      order = shorter > 0 ? std::memcmp(row.key, change.pKey, static_cast<size_t>(shorter)) : 0;
      if (order == 0) order = row.keyLength < change.nKey ? -1 : row.keyLength > change.nKey ? 1 : 0;
    }
    if (order == 0) return middle;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

// With the same key kind on both sides, the rows whose keys the tree diff from the reference to the
// commit's version adds or modifies (values compared as records): an unresolved row holds the same
// content at the commit as at the head, so these are the rows whose content the commit gave.
int markChangedByDiff(const BlameCursor& c, ProllyBtree* p, const ProllyHash& refRoot, uint8_t refFlags,
                      const ProllyHash& root, uint8_t flags, bool* changed) {
  ProllyDiffIter iter;
  int rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, &refRoot, &root, refFlags, flags);
  ProllyDiffChange* change = nullptr;
  while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    // SQLITE_ROW is not zero, so it is turned back into SQLITE_OK for the loop condition to hold.
    rc = SQLITE_OK;
    // A deleted key is missing from the commit's version, while an unresolved row is present
    // there, so it cannot be one of those sought.
    if (change->kind == prolly::kDiffDeleted) continue;
    const int32_t row = findRow(c, *change);
    // Keys that are gone at the head or outside the query's bounds have no row here.
    if (row >= 0) changed[row] = true;
  }
  prollyDiffIterClose(&iter);
  // SQLITE_DONE is the normal end of the diff; other codes are passed on.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// With different key kinds (the table was rebuilt with or without rowid), each unresolved row is
// sought in the reference and compared field by field.
int markChangedBySeek(const BlameCursor& c, sqlite3* db, const char* table, const ProllyHash& refRoot,
                      uint8_t refFlags, bool* changed) {
  ProllyBtree* p = mainProllyBtree(db);
  const bool refIntKeys = (refFlags & prolly::kTableIntKey) != 0;
  ProllyCursor cursor{};
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &refRoot, refFlags, 0);
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < c.rows.size(); ++i) {
    const BlameRow& row = c.rows[i];
    if (row.claim >= 0) continue;
    // A row counts as changed until an equal entry is found, so each early continue below leaves
    // it to this commit.
    changed[i] = true;
    // A row from an integer-keyed head has no key bytes to look up in a byte-keyed reference.
    if (!refIntKeys && row.key == nullptr) continue;
    int res = 0;
    rc = refIntKeys ? prollyCursorSeekInt(&cursor, row.intKey, &res)
                    : prollyCursorSeekBlob(&cursor, row.key, row.keyLength, &res);
    // A seek may stop on a neighbouring entry; only a result of 0 is an exact match.
    if (rc != SQLITE_OK || cursor.state != prolly::kCursorOnEntry || res != 0) continue;
    const uint8_t* value = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cursor, &value, &length);
    const uint8_t* key = nullptr;
    int32_t keyLength = 0;
    if (!refIntKeys) cursorKey(cursor, &key, &keyLength);
    bool same = false;
    rc = sameContent(db, table, row, key, keyLength, value, length, &same);
    changed[i] = !same;
  }
  prollyCursorClose(&cursor);
  return rc;
}

// Claims for the commit the unresolved rows whose content differs from the reference version (an
// empty root: every row).
int compareWithReference(BlameCursor* c, sqlite3* db, const char* table, const ProllyHash& hash,
                         VaskmereCommit* commit, const ProllyHash& root, uint8_t flags, const ProllyHash& refRoot,
                         uint8_t refFlags) {
  // The extra element keeps the size above zero, since an empty allocation would return null and
  // be taken for a failure.
  const size_t count = static_cast<size_t>(c->rows.size()) + 1;
  auto* changed = static_cast<bool*>(sqlite3_malloc64(count));
  if (changed == nullptr) return SQLITE_NOMEM;
  const bool noReference = prollyHashIsEmpty(&refRoot);
  // Without a reference each row is new in this commit, so all start as changed and neither
  // marking function runs.
  std::memset(changed, noReference ? 1 : 0, count);
  int rc = SQLITE_OK;
  // The diff reports keys in the form of the two versions, and findRow compares in the form of the
  // head. All three must therefore agree; if one differs, rows are sought one by one.
  const bool sameKind = ((refFlags ^ flags) & prolly::kTableIntKey) == 0 &&
                        ((flags & prolly::kTableIntKey) != 0) == c->intKeys;
  if (!noReference && sameKind) {
    rc = markChangedByDiff(*c, mainProllyBtree(db), refRoot, refFlags, root, flags, changed);
  } else if (!noReference) {
    rc = markChangedBySeek(*c, db, table, refRoot, refFlags, changed);
  }
  if (rc == SQLITE_OK) rc = claimRows(c, hash, commit, changed);
  sqlite3_free(changed);
  return rc;
}

// Follows first parents only, so a row brought in from a merged branch is credited to the merge
// commit. At each step an unresolved row still has its head content in the commit being looked at,
// which is what allows the comparison with the parent to decide.
int walkFirstParents(BlameCursor* c, sqlite3* db, const char* table, ProllyHash hash) {
  while (!prollyHashIsEmpty(&hash) && c->unresolved > 0) {
    VaskmereCommit commit{};
    int rc = vaskmereLoadCommit(db, &hash, &commit);
    ProllyHash root{};
    ProllyHash schema{};
    uint8_t flags = 0;
    if (rc == SQLITE_OK) rc = historyTableInCatalog(db, commit.catalog, table, &root, &flags, &schema);
    // Copied out here because the commit is cleared before the walk moves on. The single parent
    // field serves when the commit has no parent list.
    const ProllyHash parent = commit.parentCount > 0 ? commit.parents[0] : commit.parent;
    // A table absent here was claimed whole by the commit that added it.
    if (rc == SQLITE_NOTFOUND) {
      vaskmereCommitClear(&commit);
      return SQLITE_OK;
    }
    ProllyHash refRoot{};
    ProllyHash refSchema{};
    uint8_t refFlags = 0;
    ProllyHash parentCatalog{};
    if (rc == SQLITE_OK && !prollyHashIsEmpty(&parent)) rc = vaskmereCommitCatalogHash(db, &parent, &parentCatalog);
    if (rc == SQLITE_OK && !prollyHashIsEmpty(&parentCatalog)) {
      rc = historyTableInCatalog(db, parentCatalog, table, &refRoot, &refFlags, &refSchema);
      // A parent without the table leaves refRoot empty, so this commit claims all rows still open
      // and the walk ends.
      if (rc == SQLITE_NOTFOUND) rc = SQLITE_OK;
    }
    // Trees are addressed by content, so equal roots and flags mean the commit did not touch the
    // table, and no rows are read. A commit without a parent is not skipped this way, because its
    // parentCatalog stays empty.
    const bool unchanged = refFlags == flags && refRoot == root && !prollyHashIsEmpty(&parentCatalog);
    if (rc == SQLITE_OK && !unchanged) {
      rc = compareWithReference(c, db, table, hash, &commit, root, flags, refRoot, refFlags);
    }
    // If claimRows took the commit over, the struct is empty by now and nothing is freed twice.
    vaskmereCommitClear(&commit);
    if (rc != SQLITE_OK) return rc;
    hash = parent;
  }
  return SQLITE_OK;
}

int bmFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<BlameCursor*>(cursor);
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  sqlite3* db = vtab->vtab.db;
  c->reset();
  KeyBounds bounds;
  int argument = 0;
  if ((plan & kKeyEq) != 0 && argument < argc) keyBoundsApply(&bounds, KeyOp::kEq, argv[argument++]);
  keyBoundsApplyRanges(&bounds, plan, kRangeBits, argv, argc, &argument);
  if (bounds.empty || vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  // Starts from the committed head, so uncommitted edits do not appear in the result.
  const ProllyHash head = mainProllyBtree(db)->session.head;
  if (prollyHashIsEmpty(&head)) return SQLITE_OK;
  ProllyHash catalog{};
  ProllyHash root{};
  ProllyHash schema{};
  uint8_t flags = 0;
  int rc = vaskmereCommitCatalogHash(db, &head, &catalog);
  if (rc == SQLITE_OK) rc = historyTableInCatalog(db, catalog, vtab->table, &root, &flags, &schema);
  // A table that is not in the head commit yet has no history and gives an empty result.
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  const KeyScan scan{&bounds, plan != 0, (plan & kKeyEq) != 0};
  if (rc == SQLITE_OK) rc = collectRows(c, db, vtab->table, root, flags, scan);
  if (rc == SQLITE_OK) rc = walkFirstParents(c, db, vtab->table, head);
  // Drops rows collected before the failure, so the cursor does not hold a half-finished answer.
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int bmNext(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<BlameCursor*>(cursor)->index;
  return SQLITE_OK;
}

int bmEof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<BlameCursor*>(cursor);
  return c->index >= c->rows.size() ? 1 : 0;
}

// SQLite copies the text, which lets callers pass a local buffer. A null pointer becomes an empty
// string.
void resultText(sqlite3_context* context, const char* text) {
  sqlite3_result_text(context, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

// A key column's value: the rowid key from the tree's key; otherwise its field of the record,
// which in a table keyed by its primary key begins with the key columns in key order.
void resultKeyColumn(sqlite3_context* context, const BlameCursor& c, const BlameKey& key, const BlameRow& row,
                     int column) {
  if (column == key.rowidColumn && c.intKeys) {
    sqlite3_result_int64(context, row.intKey);
    return;
  }
  if (row.record == nullptr) return;
  auto* parsed = static_cast<VaskmereParsedRecord*>(sqlite3_malloc(sizeof(VaskmereParsedRecord)));
  if (parsed == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  // A table with integer keys stores fields in column order: for t(a, b, PRIMARY KEY(b, a))
  // positions is {1, 0}, so output column 0 reads field 1. A table keyed by bytes stores b first,
  // so field 0 is read directly.
  const int field = c.intKeys ? key.positions[column] : column;
  // A record that does not parse or has too few fields sets no result, which SQLite returns as
  // NULL.
  if (vaskmereParseRecordStrict(row.record, row.length, parsed) == SQLITE_OK && field < parsed->nField) {
    vaskmereResultField(context, row.record, row.length, parsed->aSerialType[field], parsed->aOffset[field]);
  }
  sqlite3_free(parsed);
}

int bmColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<BlameCursor*>(cursor);
  if (c->index >= c->rows.size()) return SQLITE_OK;
  const BlameKey& key = blameKeyOf(cursor->pVtab);
  const BlameRow& row = c->rows[c->index];
  if (column < key.count) {
    resultKeyColumn(context, *c, key, row, column);
    return SQLITE_OK;
  }
  // In a row without a claim the hash and date stay NULL, while committer, email and message are
  // empty strings.
  const Claim* claim = row.claim >= 0 ? &c->claims[row.claim] : nullptr;
  // Commit columns follow the key: with two key columns, column 3 is case 1, the date.
  switch (column - key.count) {
    case 0:
      if (claim != nullptr) resultText(context, claim->hash);
      break;
    case 1: {
      char date[32];
      if (claim != nullptr && vaskmereFormatCommitTime(claim->commit.time, date)) resultText(context, date);
      break;
    }
    case 2:
      resultText(context, claim != nullptr ? claim->commit.authorName : "");
      break;
    case 3:
      resultText(context, claim != nullptr ? claim->commit.authorEmail : "");
      break;
    case 4:
      resultText(context, claim != nullptr ? claim->commit.message : "");
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// The position in this result, not a stored rowid; the same row can get another number under other
// conditions.
int bmRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<BlameCursor*>(cursor)->index;
  return SQLITE_OK;
}

// xUpdate is not set, so SQLite treats the table as read-only. Creating and connecting share one
// function because bmConnect stores nothing in the database.
const sqlite3_module kBlameModule = [] {
  sqlite3_module module{};
  module.xCreate = bmConnect;
  module.xConnect = bmConnect;
  module.xBestIndex = bmBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<BlameCursor>;
  module.xClose = vaskmereCursorClose<BlameCursor, &BlameCursor::reset>;
  module.xFilter = bmFilter;
  module.xNext = bmNext;
  module.xEof = bmEof;
  module.xColumn = bmColumn;
  module.xRowid = bmRowid;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereBlameModule() { return &kBlameModule; }
