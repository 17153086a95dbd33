/*
 * Builds the merged catalog entry by entry: each entry of ours is paired with its counterparts in
 * the ancestor and theirs, and which of the two exist picks the rule that keeps, merges, drops or
 * reports it. Checks run first and can stop the pass, then come ours' trees, then theirs' trees
 * that ours lacks. The schema table follows, because its treatment depends on the conflicts and
 * actions recorded for the others. Index trees come last, because only then is it known which of
 * them the row merges of their tables kept up. The context carries the shared state: the output
 * array, the pairing marks, the conflict tables and the index roots.
 */
#include "merge/catalog_pass1.h"

#include <climits>
#include <cstring>

#include "merge/index_columns.h"
#include "merge/relayout.h"
#include "merge/row_policy.h"
#include "merge/schema_checks.h"
#include "merge/schema_column_merge.h"
#include "merge/schema_compare.h"
#include "merge/schema_conflict_notes.h"
#include "merge/schema_lookup.h"
#include "merge/sequence_merge.h"

namespace {

// The walk over ours' entries sets the entry with this number aside, and mergeSchemaTable handles
// it afterwards.
constexpr uint32_t kSchemaTable = 1;

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && std::strcmp(entry->type, type) == 0;
}

// Null and empty text count as equal, so a schema row without a tbl_name still matches one whose
// tbl_name is empty. Unlike the conflict lookup below, the comparison respects case.
bool sameOrEmpty(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool isNamed(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

// When both sides added or changed one of these tables, ours' tree is taken whole and no row merge
// is tried.
bool isStatTable(const char* name) { return isNamed(name, "sqlite_stat1") || isNamed(name, "sqlite_stat4"); }

bool nonEmpty(const char* text) { return text != nullptr && text[0] != '\0'; }

// A conflict table of that name (ASCII case ignored) that lists at least one object.
bool tableHasConflictObjects(const MergePass1Context* ctx, const char* name) {
  if (name == nullptr) return false;
  for (int32_t i = 0; i < *ctx->conflictTableCount; i++) {
    const ConflictTable& table = (*ctx->conflictTables)[i];
    if (table.objectCount > 0 && table.name != nullptr && sqlite3_stricmp(table.name, name) == 0) return true;
  }
  return false;
}

// Looks for schema conflicts alone: a conflict table with an objectCount of 0 does not count.
bool anyConflictObjects(const MergePass1Context* ctx) {
  for (int32_t i = 0; i < *ctx->conflictTableCount; i++) {
    if ((*ctx->conflictTables)[i].objectCount > 0) return true;
  }
  return false;
}

bool isConflictObject(const MergePass1Context* ctx, const char* name) {
  return name != nullptr && hasSchemaConflictObject(*ctx->conflictTables, *ctx->conflictTableCount, name);
}

// The array is not grown here, so mergedCatalog must have room for the new entry before the pass
// starts. Deferred index merges rely on entries staying in the position they were appended at.
void append(MergePass1Context* ctx, const TableEntry& entry) { ctx->mergedCatalog[(*ctx->mergedCount)++] = entry; }

// Ours' identity with theirs' tree.
void appendTheirsTree(MergePass1Context* ctx, const TableEntry& ours, const TableEntry& theirs) {
  // Starting from ours keeps the name and table number. The schema hash and flags must move
  // together with the root, since the flags tell which kind of key the tree has.
  TableEntry entry = ours;
  entry.root = theirs.root;
  entry.schemaHash = theirs.schemaHash;
  entry.flags = theirs.flags;
  append(ctx, entry);
}

// Takes ownership of `message`: it is either handed to the caller or freed here. A null message
// means that formatting ran out of memory and gives 7, but only when the caller wants a message;
// otherwise the result is 1 in both cases.
int setMessage(MergePass1Context* ctx, char* message) {
  if (ctx->errorMessage == nullptr) {
    sqlite3_free(message);
    return SQLITE_ERROR;
  }
  sqlite3_free(*ctx->errorMessage);
  *ctx->errorMessage = message;
  return message == nullptr ? SQLITE_NOMEM : SQLITE_ERROR;
}

// The suffix is appended right after "keys", so it must bring its own leading space. Without a
// place for the message, the text is not formatted at all.
int refuseDifferentKeys(MergePass1Context* ctx, const char* table, const char* suffix) {
  if (ctx->errorMessage == nullptr) return SQLITE_ERROR;
  return setMessage(ctx,
                    sqlite3_mprintf("cannot merge because table '%s' has different primary keys%s", table, suffix));
}

// The catalog entry of a side whose table number is that of the side's schema row of this type,
// name and tbl_name.
const TableEntry* entryOfObject(const StatusCatalogIndex& catalog, const MergeSchemaList& schema, const char* type,
                                const char* name, const char* tblName) {
  // The lookup by name alone is tried first and trusted only if type and tbl_name agree too;
  // otherwise the full search compares all three. A schema row's rootpage serves as the table
  // number in the same side's catalog, so a row must never be looked up in another side's catalog.
  const VaskmereSchemaEntry* first = mergeSchemaFind(schema, name);
  if (first != nullptr && sameOrEmpty(first->type, type) && sameOrEmpty(first->tblName, tblName)) {
    return statusCatalogFindByNumber(&catalog, static_cast<uint32_t>(first->rootpage));
  }
  return findCatalogEntryBySchemaObject(catalog.entries, catalog.count, schema.entries, schema.count, type, name,
                                        tblName);
}

// What one entry of ours is matched with.
struct Match {
  // A null `anc` leads to rule A, a null `theirs` with an ancestor to rule B, and both set to rule
  // C. The pointers and labels are borrowed from the catalogs and schema rows, which must outlive
  // the match.
  const TableEntry* anc = nullptr;
  const TableEntry* theirs = nullptr;
  const char* label = nullptr;       // the object's name: the table's, or the index's
  const char* tableLabel = nullptr;  // the name of the table it belongs to
  bool unnamedIndex = false;
};

// An entry without a name is identified through ours' schema row with its number. Indexes are then
// matched by type, name and tbl_name, because the same index can have different numbers on the
// three sides. For anything else the number is all there is, and the label stays null.
void matchUnnamed(const MergePass1Context* ctx, const TableEntry& ours, Match* m) {
  const MergeSides& sides = *ctx->sides;
  const VaskmereSchemaEntry* row = mergeSchemaFindByRootpage(sides.oursSchema, ours.tableNumber);
  if (isType(row, "index") && row->name != nullptr) {
    m->label = row->name;
    m->tableLabel = row->tblName != nullptr ? row->tblName : row->name;
    m->unnamedIndex = true;
    m->anc = entryOfObject(sides.anc, sides.ancSchema, row->type, row->name, row->tblName);
    m->theirs = entryOfObject(sides.theirs, sides.theirsSchema, row->type, row->name, row->tblName);
    return;
  }
  m->anc = statusCatalogFindByNumber(&sides.anc, ours.tableNumber);
  m->theirs = statusCatalogFindByNumber(&sides.theirs, ours.tableNumber);
}

// Both names are handed to the comparison as renames of each other, so definitions that differ
// only in where one name stands for the other count as equal. A missing row or name never reads as
// renamed.
bool readsAsRenamed(const VaskmereSchemaEntry* from, const VaskmereSchemaEntry* to) {
  if (from == nullptr || to == nullptr || from->name == nullptr || to->name == nullptr) return false;
  char* renames[2] = {from->name, to->name};
  return mergeTextsEqualModuloRenames(from->sql, to->sql, renames, 2) != 0;
}

// Whether ours' table `newName` is the ancestor's table `oldName` under a new name: the two
// definitions read alike but for the table's name, and no other table ours dropped or added reads
// alike too. Table numbers are given out again in name order whenever a catalog is written, so an
// equal number alone would pair unrelated tables.
bool sameTableRenamed(const MergeSides& sides, const char* oldName, const char* newName) {
  const VaskmereSchemaEntry* old = mergeSchemaFind(sides.ancSchema, oldName);
  const VaskmereSchemaEntry* renamed = mergeSchemaFind(sides.oursSchema, newName);
  if (!readsAsRenamed(old, renamed)) return false;
  // Looks for a second candidate among the tables ours dropped. If the ancestor has a(x) and b(x),
  // and ours has only c(x), both read like c, so neither is taken for its old name.
  for (int32_t i = 0; i < sides.ancSchema.count; i++) {
    const VaskmereSchemaEntry* other = &sides.ancSchema.entries[i];
    if (other != old && isType(other, "table") && mergeSchemaFind(sides.oursSchema, other->name) == nullptr &&
        readsAsRenamed(other, renamed)) {
      return false;
    }
  }
  // The same test from the other side: if the ancestor's a(x) is gone and ours added c(x) and
  // d(x), either could be the renamed table, so no pairing is made.
  for (int32_t i = 0; i < sides.oursSchema.count; i++) {
    const VaskmereSchemaEntry* other = &sides.oursSchema.entries[i];
    if (other != renamed && isType(other, "table") && mergeSchemaFind(sides.ancSchema, other->name) == nullptr &&
        readsAsRenamed(old, other)) {
      return false;
    }
  }
  return true;
}

// A named table; one that ours renamed is paired by its table number.
void matchNamed(const MergePass1Context* ctx, const TableEntry& ours, Match* m) {
  const MergeSides& sides = *ctx->sides;
  const char* name = ours.name;
  m->label = name;
  m->tableLabel = name;
  m->anc = statusCatalogFindByName(&sides.anc, name);
  m->theirs = statusCatalogFindByName(&sides.theirs, name);
  // An ancestor entry of the same name settles the match, and the search for a rename below is for
  // names the ancestor does not know.
  if (m->anc != nullptr) return;
  const TableEntry* old = statusCatalogFindByNumber(&sides.anc, ours.tableNumber);
  if (old == nullptr || old->name == nullptr || std::strcmp(old->name, name) == 0) return;
  // A rename is ruled out if ours still has the old name, since both tables then exist, or if
  // theirs already has the new name, since that entry is the counterpart.
  if (statusCatalogFindByName(&sides.ours, old->name) != nullptr || m->theirs != nullptr) return;
  if (!sameTableRenamed(sides, old->name, name)) return;
  const TableEntry* theirs = statusCatalogFindByNumber(&sides.theirs, ours.tableNumber);
  // With the ancestor's t as number 5 and ours' u as number 5, theirs' entry 5 is paired only if
  // it is still called t. If theirs has no entry 5, just the ancestor is set and rule B decides.
  // If entry 5 has another name, nothing is paired and u counts as added.
  if (theirs == nullptr) {
    m->anc = old;
  } else if (theirs->name != nullptr && std::strcmp(theirs->name, old->name) == 0) {
    m->anc = old;
    m->theirs = theirs;
  }
}

int noteConflict(MergePass1Context* ctx, const Match& m) {
  return mergePass1NoteSchemaConflict(ctx, m.tableLabel, m.label);
}

// Rule A: no ancestor; added on ours, or on both sides.
int addedOnOurs(MergePass1Context* ctx, const TableEntry& ours, const Match& m) {
  const MergeSides& sides = *ctx->sides;
  if (m.unnamedIndex) {
    const VaskmereSchemaEntry* theirsTable = mergeSchemaFind(sides.theirsSchema, m.tableLabel);
    const VaskmereSchemaEntry* oursIndex = mergeSchemaFind(sides.oursSchema, m.label);
    const VaskmereSchemaEntry* ancTable = mergeSchemaFind(sides.ancSchema, m.tableLabel);
    // Returning 0 without appending is what leaves the index out of the merged catalog. All three
    // schema rows are needed to tell that the column existed in the ancestor and is gone from
    // theirs.
    if (theirsTable != nullptr && oursIndex != nullptr && ancTable != nullptr &&
        mergeIndexColumnGoneFrom(oursIndex->sql, ancTable->sql, theirsTable->sql, nullptr)) {
      return SQLITE_OK;  // the index covers a column theirs dropped
    }
  }
  if (m.theirs == nullptr) {
    if (m.unnamedIndex && nonEmpty(m.label) && nonEmpty(m.tableLabel)) {
      const TableEntry* theirsTable = statusCatalogFindByName(&sides.theirs, m.tableLabel);
      const TableEntry* ancTable = statusCatalogFindByName(&sides.anc, m.tableLabel);
      // The index was built over ours' rows. If theirs' table has a root other than the
      // ancestor's, or the ancestor had no such table, the merged table can hold rows the index
      // lacks, so its name goes on the list to rebuild.
      if (theirsTable != nullptr && (ancTable == nullptr || !(theirsTable->root == ancTable->root))) {
        const int rc = mergeAppendReindexName(ctx->reindexNames, ctx->reindexCount, m.label);
        if (rc != SQLITE_OK) return rc;
      }
    }
    append(ctx, ours);
    return SQLITE_OK;
  }
  const TableEntry& theirs = *m.theirs;
  if (isStatTable(ours.name) || (ours.name == nullptr && ctx->disjointSchemaChanges)) {
    append(ctx, ours);
    return SQLITE_OK;
  }
  // Differing hashes are not yet a disagreement: if both sides' schema texts for the object are
  // identical byte for byte, the definitions agree and the trees can still be combined.
  bool agree = ours.schemaHash == theirs.schemaHash;
  if (!agree && m.label != nullptr) {
    const VaskmereSchemaEntry* o = mergeSchemaFind(sides.oursSchema, m.label);
    const VaskmereSchemaEntry* t = mergeSchemaFind(sides.theirsSchema, m.label);
    agree = o != nullptr && t != nullptr && o->sql != nullptr && t->sql != nullptr && std::strcmp(o->sql, t->sql) == 0;
  }
  if (!agree) {
    const int rc = noteConflict(ctx, m);
    if (rc == SQLITE_OK) append(ctx, ours);
    return rc;
  }
  if (ours.root == theirs.root) {
    append(ctx, ours);
    return SQLITE_OK;
  }
  // Both sides created the same index over different rows. Ours' tree only fills the entry, and
  // the index is put on the list to rebuild instead of being merged.
  if (ours.name == nullptr) {
    if (nonEmpty(m.label)) {
      const int rc = mergeAppendReindexName(ctx->reindexNames, ctx->reindexCount, m.label);
      if (rc != SQLITE_OK) return rc;
    }
    append(ctx, ours);
    return SQLITE_OK;
  }
  // Rows keyed by integer and rows keyed otherwise cannot be matched with each other, so this has
  // to be settled before the row merge starts.
  if ((ours.flags & prolly::kTableIntKey) != (theirs.flags & prolly::kTableIntKey)) {
    return refuseDifferentKeys(ctx, ours.name, "");
  }
  // Stands in for the missing ancestor in the merges below: it has a zero root, and it takes ours'
  // flags so that its key kind agrees with ours'.
  TableEntry empty{};
  empty.flags = ours.flags;
  if (isNamed(ours.name, "sqlite_sequence")) {
    TableEntry merged = ours;
    const int rc = mergeSequenceCounters(ctx->db, empty.root, ours.root, theirs.root, ours.flags, &merged.root);
    if (rc == SQLITE_OK) append(ctx, merged);
    return rc;
  }
  return mergePass1MergeTableData(ctx, ours.name, ours.name, ours, empty, theirs.root, 0, 0, kMergeSchemaNone, theirs);
}

// Rule B: the ancestor has it, theirs does not.
int droppedOnTheirs(MergePass1Context* ctx, const TableEntry& ours, const Match& m) {
  // This must come before the test for an unchanged table: a table that ours renamed without
  // touching its rows would otherwise pass as unchanged and vanish with theirs' drop.
  if (ours.name != nullptr &&
      mergeTableRenameOtherDrop(ctx->ancestorCatalog, ctx->ancestorCount, ctx->theirsCatalog, ctx->theirsCount,
                                ctx->oursCatalog, ctx->oursCount, ctx->ancestorSchema, ctx->ancestorSchemaCount,
                                ctx->oursSchema, ctx->oursSchemaCount, &ours, nullptr)) {
    append(ctx, ours);
    return SQLITE_OK;
  }
  // Ours did nothing to the object, so theirs' drop wins; leaving it out of the merged catalog
  // carries out the drop.
  if (ours.root == m.anc->root && ours.schemaHash == m.anc->schemaHash) return SQLITE_OK;
  if (m.unnamedIndex && nonEmpty(m.label)) {
    // An index tree changes whenever its table's rows do, so a different root alone does not keep
    // the index alive. Only a changed definition does, and that is recorded as an action without
    // columns while ours' entry stays.
    if (!mergeSchemaChanged(ctx->sides->ancSchema, ctx->sides->oursSchema, m.label)) return SQLITE_OK;
    if (ctx->actions != nullptr) {
      const int rc = recordSchemaAddColumns(ctx->actions, ctx->actionCount, m.label, nullptr, 0);
      if (rc != SQLITE_OK) return rc;
    }
    append(ctx, ours);
    return SQLITE_OK;
  }
  const int rc = noteConflict(ctx, m);
  if (rc == SQLITE_OK) append(ctx, ours);
  return rc;
}

// Rule C state of one entry both other sides have.
struct Sides {
  const TableEntry& ours;
  const TableEntry& anc;
  const TableEntry& theirs;
  const Match& m;
  // Counts a change of the tree or of the schema hash, whereas `theirsData` below looks at the
  // tree alone. Theirs' definition can therefore change while `theirsData` stays false.
  bool oursChanged;
  bool theirsData;
  bool oursSchema;
  bool theirsSchema;
  // The side whose definition the column merge chose, or none if it did not run; it decides which
  // rows must be re-laid.
  int baseSide = kMergeSchemaNone;
  // Set once mergeDefinitions has re-laid the rows itself. The data step then skips its own
  // re-laying and merges the rows even if only one side changed them.
  bool relaid = false;
  // With `base` and `theirsRoot` these are the three inputs of the row merge. They start as the
  // original trees, and re-laying replaces only their roots, so the references above still show
  // the original state.
  TableEntry source;
  TableEntry base;
  ProllyHash theirsRoot;
  char* oursOldSql = nullptr;  // ours' definition before it took theirs'
};

// Signatures are compared without regard to case, and a missing one equals only another missing
// one. The key kind in the flags must agree as well.
bool primaryKeysDiffer(const char* a, const char* b, uint8_t aFlags, uint8_t bFlags) {
  if ((a == nullptr) != (b == nullptr)) return true;
  if (a != nullptr && sqlite3_stricmp(a, b) != 0) return true;
  return (aFlags & prolly::kTableIntKey) != (bFlags & prolly::kTableIntKey);
}

// 0 to go on, 1 with the message for different primary keys, or the signatures' failure.
int checkPrimaryKeys(MergePass1Context* ctx, const Sides& s) {
  const char* name = s.ours.name;
  const MergeSides& sides = *ctx->sides;
  const VaskmereSchemaEntry* a = mergeSchemaFind(sides.ancSchema, name);
  const VaskmereSchemaEntry* o = mergeSchemaFind(sides.oursSchema, name);
  const VaskmereSchemaEntry* t = mergeSchemaFind(sides.theirsSchema, name);
  if (a == nullptr || o == nullptr || t == nullptr || a->sql == nullptr || o->sql == nullptr || t->sql == nullptr) {
    return SQLITE_OK;
  }
  char* sigA = nullptr;
  char* sigO = nullptr;
  char* sigT = nullptr;
  int rc = mergePass1PkSignature(a->sql, name, &sigA);
  if (rc == SQLITE_OK) rc = mergePass1PkSignature(o->sql, name, &sigO);
  if (rc == SQLITE_OK) rc = mergePass1PkSignature(t->sql, name, &sigT);
  if (rc == SQLITE_OK) {
    // The ancestor is compared only after ours and theirs agree, so testing it against ours covers
    // theirs too. If both sides changed the key from (id) to (id, k), the first test passes and
    // the second refuses with the suffix about the common ancestor.
    if (primaryKeysDiffer(sigO, sigT, s.ours.flags, s.theirs.flags)) {
      rc = refuseDifferentKeys(ctx, name, "");
    } else if (primaryKeysDiffer(sigA, sigO, s.anc.flags, s.ours.flags)) {
      rc = refuseDifferentKeys(ctx, name, " in its common ancestor");
    }
  }
  sqlite3_free(sigA);
  sqlite3_free(sigO);
  sqlite3_free(sigT);
  return rc;
}

const char* sqlOf(const VaskmereSchemaEntry* entry) { return entry != nullptr ? entry->sql : nullptr; }

// Ours' schema row takes a copy of theirs' definition; the old text is kept for re-laying.
int adoptTheirsDefinition(MergePass1Context* ctx, Sides* s) {
  const MergeSides& sides = *ctx->sides;
  // The row is changed in place in the shared schema list on purpose: from here on each lookup of
  // ours' definition, textsOf included, yields theirs' text.
  auto* ours = const_cast<VaskmereSchemaEntry*>(mergeSchemaFind(sides.oursSchema, s->m.label));
  const VaskmereSchemaEntry* theirs = mergeSchemaFind(sides.theirsSchema, s->m.label);
  // The label is ours' name, which theirs does not know if ours renamed the table. The ancestor's
  // name is tried next, and the table number last.
  if (theirs == nullptr && s->anc.name != nullptr) theirs = mergeSchemaFind(sides.theirsSchema, s->anc.name);
  if (theirs == nullptr) theirs = mergeSchemaFindByRootpage(sides.theirsSchema, s->ours.tableNumber);
  if (ours == nullptr) return SQLITE_CORRUPT;
  if (theirs == nullptr || theirs->sql == nullptr) return SQLITE_NOMEM;
  char* copy = sqlite3_mprintf("%s", theirs->sql);
  if (copy == nullptr) return SQLITE_NOMEM;
  // Ownership of the old text passes to the Sides object, and changedOnBoth frees it. It is still
  // needed because ours' rows remain laid out by it.
  s->oursOldSql = ours->sql;
  ours->sql = copy;
  return SQLITE_OK;
}

struct TableTexts {
  const char* anc = nullptr;
  const char* ours = nullptr;
  const char* theirs = nullptr;
};

// Each text is looked up under that side's own name, so a renamed table is still found. After
// adoptTheirsDefinition, `ours` holds theirs' definition and no longer describes ours' stored
// rows.
TableTexts textsOf(const MergePass1Context* ctx, const Sides& s) {
  const MergeSides& sides = *ctx->sides;
  TableTexts texts;
  texts.anc = sqlOf(mergeSchemaFind(sides.ancSchema, s.anc.name));
  texts.ours = sqlOf(mergeSchemaFind(sides.oursSchema, s.ours.name));
  texts.theirs = sqlOf(mergeSchemaFind(sides.theirsSchema, s.theirs.name));
  return texts;
}

// `sideSql` must be the definition by which the rows of `side` are currently stored, and
// `targetSql` the one they are to follow. For the ancestor's own rows the ancestor's text is
// therefore passed twice. The result goes to `out`, and the side's entry is left as it is.
int relayout(MergePass1Context* ctx, const Sides& s, const ProllyHash& reference, const TableEntry& side,
             const char* ancSql, const char* targetSql, const char* sideSql, int appendOnly, ProllyHash* out) {
  return normalizeSideToMergedLayout(ctx->db, s.ours.name, reference, side.root, side.flags, ancSql, targetSql, sideSql,
                                     appendOnly, out);
}

// The changed side only appended columns to the ancestor's.
bool onlyAppendedColumns(const char* ancSql, const char* changedSql) {
  ParsedColumn* anc = nullptr;
  ParsedColumn* changed = nullptr;
  int32_t ancCount = 0;
  int32_t changedCount = 0;
  // The count must really grow, and the old columns must come first in the same order. From (a, b)
  // to (a, b, c) passes; (a, c, b) fails at k = 1, where b meets c. A text that does not parse
  // counts as not append-only.
  bool appendOnly = parseColumns(ancSql, &anc, &ancCount) == SQLITE_OK &&
                    parseColumns(changedSql, &changed, &changedCount) == SQLITE_OK && changedCount > ancCount;
  for (int32_t k = 0; appendOnly && k < ancCount; k++) {
    const char* a = anc[k].name;
    const char* c = changed[k].name;
    if ((a == nullptr) != (c == nullptr) || (a != nullptr && sqlite3_stricmp(a, c) != 0)) {
      appendOnly = false;
      break;
    }
    // The name has been compared already, so only the rest of the definition is left. It is
    // compared token by token, and a column whose type or constraints changed ends the append-only
    // case.
    const char* aTail = schemaColumnDefinitionTail(anc[k].definition);
    const char* cTail = schemaColumnDefinitionTail(changed[k].definition);
    appendOnly = schemaTokensEquivalent(aTail, aTail + std::strlen(aTail), cTail, cTail + std::strlen(cTail)) != 0;
  }
  freeColumns(anc, ancCount);
  freeColumns(changed, changedCount);
  return appendOnly;
}

// Both sides changed the definition: the column merge decides. 0 with the data step to run, 0 with
// *done set when the entry is settled, or a failure.
int mergeDefinitions(MergePass1Context* ctx, Sides* s, bool* done) {
  int columnsMerged = 0;
  int baseSide = 0;
  int rc = tryResolveSchemaDivergence(ctx->db, s->m.label, ctx->ancestorHash, ctx->oursHash, ctx->theirsHash,
                                      ctx->actions, ctx->actionCount, &columnsMerged, &baseSide, ctx->errorMessage);
  // A plain error means the definitions cannot be combined. This becomes a recorded conflict
  // rather than a refusal of the whole merge, so the message is discarded and ours' entry stands.
  // Other failures end the pass.
  if (rc == SQLITE_ERROR) {
    if (ctx->errorMessage != nullptr) {
      sqlite3_free(*ctx->errorMessage);
      *ctx->errorMessage = nullptr;
    }
    rc = noteConflict(ctx, s->m);
    if (rc == SQLITE_OK) append(ctx, s->ours);
    *done = true;
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  s->baseSide = baseSide;
  // Has to happen before the texts are read below, because they must show the definition that was
  // chosen.
  if (baseSide == kMergeSchemaTheirs) {
    rc = adoptTheirsDefinition(ctx, s);
    if (rc != SQLITE_OK) return rc;
  }
  // One side's definition was chosen as it stands, without combining columns. Nothing is re-laid
  // yet: the data step does that according to `baseSide`.
  if (!columnsMerged) {
    s->oursSchema = true;
    return SQLITE_OK;
  }
  const TableTexts texts = textsOf(ctx, *s);
  if (s->ours.name == nullptr || texts.anc == nullptr || texts.ours == nullptr || texts.theirs == nullptr) {
    append(ctx, s->ours);
    *done = true;
    return SQLITE_OK;
  }
  // Ours' added columns hold their defaults in every row ours has: when ours only appended
  // columns, theirs' and the ancestor's rows take the defaults too, so that a row neither side
  // touched reads alike on all three sides.
  const int appendOnly = onlyAppendedColumns(texts.anc, texts.ours) ? 1 : 0;
  // Ours' tree stays the source, while theirs' and the ancestor's rows are brought into its
  // layout. Both need the same treatment, or a row nobody touched would look changed on one side.
  rc = relayout(ctx, *s, s->ours.root, s->theirs, texts.anc, texts.ours, texts.theirs, appendOnly, &s->theirsRoot);
  if (rc == SQLITE_OK) {
    rc = relayout(ctx, *s, s->ours.root, s->anc, texts.anc, texts.ours, texts.anc, appendOnly, &s->base.root);
  }
  s->relaid = true;
  return rc;
}

// Re-lays rows into the definition one side's change settled on, before the rows merge.
int relayIntoChosenDefinition(MergePass1Context* ctx, Sides* s) {
  const TableTexts texts = textsOf(ctx, *s);
  // Ours' schema row already carries theirs' definition here, so `texts.ours` is the target and
  // the saved old text describes ours' rows. Theirs' rows have the chosen layout already and are
  // left alone.
  if (s->baseSide == kMergeSchemaTheirs) {
    if (texts.anc == nullptr || texts.ours == nullptr || s->oursOldSql == nullptr) return SQLITE_OK;
    int rc = relayout(ctx, *s, s->theirs.root, s->ours, texts.anc, texts.ours, s->oursOldSql, 0, &s->source.root);
    if (rc == SQLITE_OK)
      rc = relayout(ctx, *s, s->theirs.root, s->anc, texts.anc, texts.ours, texts.anc, 0, &s->base.root);
    return rc;
  }
  if (s->baseSide == kMergeSchemaOurs) {
    if (s->ours.name == nullptr || texts.anc == nullptr || texts.ours == nullptr || texts.theirs == nullptr) {
      return SQLITE_OK;
    }
    int rc = relayout(ctx, *s, s->ours.root, s->theirs, texts.anc, texts.ours, texts.theirs, 0, &s->theirsRoot);
    if (rc == SQLITE_OK)
      rc = relayout(ctx, *s, s->ours.root, s->anc, texts.anc, texts.ours, texts.anc, 0, &s->base.root);
    return rc;
  }
  // Without a chosen side, re-laying is needed only if rows will be merged and exactly one side
  // changed the definition. If ours added a column and theirs inserted a row, theirs' and the
  // ancestor's rows go into ours' layout.
  if (!s->oursChanged || !s->theirsData || s->oursSchema == s->theirsSchema || s->ours.name == nullptr) {
    return SQLITE_OK;
  }
  if (texts.anc == nullptr || texts.ours == nullptr || texts.theirs == nullptr) return SQLITE_OK;
  if (s->oursSchema) {
    const int appendOnly = onlyAppendedColumns(texts.anc, texts.ours) ? 1 : 0;
    int rc =
        relayout(ctx, *s, s->ours.root, s->theirs, texts.anc, texts.ours, texts.theirs, appendOnly, &s->theirsRoot);
    if (rc == SQLITE_OK)
      rc = relayout(ctx, *s, s->ours.root, s->anc, texts.anc, texts.ours, texts.anc, appendOnly, &s->base.root);
    return rc;
  }
  // The mirror case: only theirs changed the definition, so ours' and the ancestor's rows move to
  // theirs' layout and theirs' tree is used unchanged.
  const int appendOnly = onlyAppendedColumns(texts.anc, texts.theirs) ? 1 : 0;
  int rc = relayout(ctx, *s, s->theirs.root, s->ours, texts.anc, texts.theirs, texts.ours, appendOnly, &s->source.root);
  if (rc == SQLITE_OK)
    rc = relayout(ctx, *s, s->theirs.root, s->anc, texts.anc, texts.theirs, texts.anc, appendOnly, &s->base.root);
  return rc;
}

}  // namespace

// An index tree changed on both sides, waiting for the end of the pass in its slot of the merged
// catalog (ours' entry until then).
struct MergeDeferredIndex {
  // An index into mergedCatalog; it stays valid because later entries are only added behind it.
  int32_t slot;
  const char* label;
  TableEntry source;
  TableEntry base;
  TableEntry theirs;
  ProllyHash theirsRoot;
};

namespace {

// The row merge of an index's table follows the index entry by entry and its root replaces the
// entry's (step 5), so merging the index tree on its own as well would be thrown away: it is put
// off until the pass knows whether the table's merge kept the index up.
int deferIndexMerge(MergePass1Context* ctx, const Sides& s) {
  if (ctx->deferredIndexCount == ctx->deferredIndexCapacity) {
    // The capacity goes 4, 8, 16 and so on, computed in 64 bits so that doubling cannot overflow.
    // If growing fails, the old array stays in the context and is freed at the end of the pass.
    const int64_t grown = ctx->deferredIndexCapacity == 0 ? 4 : int64_t{ctx->deferredIndexCapacity} * 2;
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(MergeDeferredIndex))) return SQLITE_NOMEM;
    auto* bigger = static_cast<MergeDeferredIndex*>(
        sqlite3_realloc64(ctx->deferredIndexes, sizeof(MergeDeferredIndex) * static_cast<uint64_t>(grown)));
    if (bigger == nullptr) return SQLITE_NOMEM;
    ctx->deferredIndexes = bigger;
    ctx->deferredIndexCapacity = static_cast<int32_t>(grown);
  }
  // The merged count is read before append raises it, so the slot is exactly the position that
  // ours' entry takes on the next line.
  ctx->deferredIndexes[ctx->deferredIndexCount++] =
      MergeDeferredIndex{*ctx->mergedCount, s.m.label, s.source, s.base, s.theirs, s.theirsRoot};
  append(ctx, s.source);
  return SQLITE_OK;
}

// Gives a final answer only after all tables have been merged, since the index roots are collected
// during the pass.
bool keptUpByItsTable(const MergePass1Context* ctx, uint32_t tableNumber) {
  for (int32_t i = 0; i < ctx->indexRootCount; i++) {
    if (ctx->indexRoots[i].tableNumber == tableNumber) return true;
  }
  return false;
}

// The index trees put off that no table's row merge kept up, merged as trees of their own.
int mergeDeferredIndexes(MergePass1Context* ctx) {
  for (int32_t i = 0; i < ctx->deferredIndexCount; i++) {
    const MergeDeferredIndex& d = ctx->deferredIndexes[i];
    if (keptUpByItsTable(ctx, d.source.tableNumber)) continue;
    // The result is written into the reserved slot rather than appended, so the index does not get
    // a second entry. Skipped indexes receive their root in applyIndexRoots.
    const int rc = mergePass1MergeTableDataInto(ctx, nullptr, d.label, d.source, d.base, d.theirsRoot, 0, 0,
                                                kMergeSchemaNone, d.theirs, &ctx->mergedCatalog[d.slot]);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Rule C, item 6.
int dataStep(MergePass1Context* ctx, Sides* s) {
  const char* name = s->ours.name;
  if (s->oursChanged && s->theirsData && isStatTable(name)) {
    append(ctx, s->ours);
    return SQLITE_OK;
  }
  if (s->oursChanged && s->theirsData && isNamed(name, "sqlite_sequence")) {
    TableEntry merged = s->ours;
    const int rc =
        mergeSequenceCounters(ctx->db, s->anc.root, s->ours.root, s->theirs.root, s->ours.flags, &merged.root);
    if (rc == SQLITE_OK) append(ctx, merged);
    return rc;
  }
  if (!s->relaid) {
    const int rc = relayIntoChosenDefinition(ctx, s);
    if (rc != SQLITE_OK) return rc;
  }
  // True only for an index whose definition neither side changed; just such a tree can be put off,
  // since no re-laying or choice of definition is involved.
  const bool plainData = !s->relaid && !s->oursSchema && !s->theirsSchema && s->baseSide == kMergeSchemaNone;
  if (s->m.unnamedIndex && plainData && s->oursChanged && s->theirsData) return deferIndexMerge(ctx, *s);
  // A re-laid table must be merged even if one side left its rows alone, because the trees no
  // longer match the original roots.
  if (s->relaid || (s->oursChanged && s->theirsData)) {
    return mergePass1MergeTableData(ctx, name, s->m.label, s->source, s->base, s->theirsRoot, s->oursSchema,
                                    s->theirsSchema, s->baseSide, s->theirs);
  }
  // Theirs' rows are unchanged, so ours' tree is enough. `source` is used instead of `ours`
  // because its root may have been re-laid into theirs' definition.
  if (!s->theirsData) {
    append(ctx, s->source);
  } else {
    appendTheirsTree(ctx, s->ours, s->theirs);
  }
  return SQLITE_OK;
}

// Rule C: the ancestor and theirs both have it.
int changedOnBoth(MergePass1Context* ctx, const TableEntry& ours, const Match& m) {
  const TableEntry& anc = *m.anc;
  const TableEntry& theirs = *m.theirs;
  // The values follow the declaration order of Sides, so a new member there must be added here in
  // the same place. The last member, the old text, keeps its null default.
  Sides s{ours,
          anc,
          theirs,
          m,
          !(ours.root == anc.root) || !(ours.schemaHash == anc.schemaHash),
          !(theirs.root == anc.root),
          !(ours.schemaHash == anc.schemaHash),
          !(theirs.schemaHash == anc.schemaHash),
          kMergeSchemaNone,
          false,
          ours,
          anc,
          theirs.root};
  // The schema rows are asked as well, since a definition may differ although the hashes agree. A
  // renamed table is left out, because its new name would not be found in the ancestor and would
  // read as a changed definition.
  if (nonEmpty(m.label) && (ours.name == nullptr || isNamed(anc.name, ours.name))) {
    const MergeSides& sides = *ctx->sides;
    if (!s.oursSchema) s.oursSchema = mergeSchemaChanged(sides.ancSchema, sides.oursSchema, m.label) != 0;
    if (!s.theirsSchema) s.theirsSchema = mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, m.label) != 0;
  }
  int rc = SQLITE_OK;
  bool done = false;
  // True if theirs kept its definition and ours did not combine a new one with changed rows of
  // theirs. If ours added a column and theirs is untouched, the key check is skipped; if theirs
  // also inserted a row, it runs.
  const bool dataOnly = !(s.oursSchema && s.theirsData) && !s.theirsSchema;
  if (!dataOnly && ours.name != nullptr) rc = checkPrimaryKeys(ctx, s);
  if (rc == SQLITE_OK && !dataOnly && s.oursSchema && s.theirsSchema) {
    // Both sides arrived at the same definition, so there is nothing to combine and only the rows
    // are left to merge.
    if (ours.name != nullptr && ours.schemaHash == theirs.schemaHash) {
      s.oursSchema = true;
    } else {
      rc = mergeDefinitions(ctx, &s, &done);
    }
  }
  if (rc == SQLITE_OK && !done) rc = dataStep(ctx, &s);
  sqlite3_free(s.oursOldSql);
  return rc;
}

int mergeOursEntry(MergePass1Context* ctx, const TableEntry& ours) {
  Match m;
  if (ours.name == nullptr) {
    matchUnnamed(ctx, ours, &m);
  } else {
    matchNamed(ctx, ours, &m);
  }
  // The difference of the pointers is the position in theirs' catalog, so `theirs` must point into
  // that array. The mark is set before any rule runs, so that step 3 does not take a renamed table
  // for a dropped one, even if its conflict is open.
  if (m.theirs != nullptr) ctx->theirsPaired[m.theirs - ctx->theirsCatalog] = 1;
  if ((m.label != nullptr && isConflictObject(ctx, m.label)) || tableHasConflictObjects(ctx, ours.name)) {
    append(ctx, ours);  // ours' version stands while the conflict is open
    return SQLITE_OK;
  }
  if (m.anc == nullptr) return addedOnOurs(ctx, ours, m);
  if (m.theirs == nullptr) return droppedOnTheirs(ctx, ours, m);
  return changedOnBoth(ctx, ours, m);
}

// Step 3: a tree ours no longer has.
int theirsTreeOursDropped(MergePass1Context* ctx, const TableEntry& theirs) {
  const MergeSides& sides = *ctx->sides;
  if (theirs.name != nullptr) {
    if (statusCatalogFindByName(&sides.ours, theirs.name) != nullptr) return SQLITE_OK;
    const TableEntry* ancEntry = statusCatalogFindByName(&sides.anc, theirs.name);
    // A table the ancestor lacks was added by theirs; it is not a drop by ours, and this step adds
    // no entry for it.
    if (ancEntry == nullptr) return SQLITE_OK;
    // An entry of ours with the same number is its counterpart only when the walk over ours'
    // catalog paired the two; otherwise ours dropped this table.
    if (ctx->theirsPaired[&theirs - ctx->theirsCatalog]) return SQLITE_OK;
    // Theirs left the table as it was, so ours' drop stands. If theirs changed its rows or
    // definition, the drop and the change contradict each other and become a schema conflict.
    if (theirs.root == ancEntry->root && theirs.schemaHash == ancEntry->schemaHash) return SQLITE_OK;
    return mergePass1NoteSchemaConflict(ctx, theirs.name, theirs.name);
  }
  const VaskmereSchemaEntry* row = mergeSchemaFindByRootpage(sides.theirsSchema, theirs.tableNumber);
  if (!isType(row, "index") || row->name == nullptr) return SQLITE_OK;
  if (entryOfObject(sides.ours, sides.oursSchema, row->type, row->name, row->tblName) != nullptr) return SQLITE_OK;
  const VaskmereSchemaEntry* ancIndex = mergeSchemaFind(sides.ancSchema, row->name);
  // As in droppedOnTheirs, a changed index tree is not enough: only an index whose definition
  // theirs changed survives ours' drop, and it is recorded as an action because ours has no entry
  // for it.
  if (!isType(ancIndex, "index") || !mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, row->name)) {
    return SQLITE_OK;
  }
  if (ctx->actions == nullptr) return SQLITE_OK;
  return recordSchemaAddColumns(ctx->actions, ctx->actionCount, row->name, nullptr, 0);
}

// After a schema-table row merge with conflicts: the objects both sides changed become schema
// conflicts, unless some object is recorded already.
int noteObjectsChangedOnBoth(MergePass1Context* ctx) {
  if (anyConflictObjects(ctx)) return SQLITE_OK;
  const MergeSides& sides = *ctx->sides;
  for (int32_t i = 0; i < ctx->ancestorCount; i++) {
    const TableEntry& entry = ctx->ancestorCatalog[i];
    // Numbers below 2 are skipped, which leaves out the schema table itself. Because the walk is
    // over the ancestor's entries, objects that both sides added are not considered here.
    if (entry.name == nullptr || entry.tableNumber < 2 || isConflictObject(ctx, entry.name)) continue;
    if (!mergeSchemaChanged(sides.ancSchema, sides.oursSchema, entry.name) ||
        !mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, entry.name)) {
      continue;
    }
    const int rc = mergePass1NoteSchemaConflict(ctx, entry.name, entry.name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int mergeSchemaTableRows(MergePass1Context* ctx, const TableEntry& anc, const TableEntry& ours,
                         const TableEntry& theirs) {
  MergeRowPolicy policy{};
  // The policy must be filled before the row merge, which takes it as input. It is freed right
  // after the merge, before the result is tested, so that a failure releases it too.
  int rc = mergePass1CollectRenameOverDrop(ctx, &policy);
  if (rc == SQLITE_OK) rc = mergePass1CollectDualRename(ctx, &policy);
  ProllyHash root{};
  int32_t conflictCount = 0;
  ConflictRow* conflicts = nullptr;
  if (rc == SQLITE_OK) {
    rc = mergeTableRows(ctx->db, anc.root, ours.root, theirs.root, ours.flags, anc.flags, theirs.flags, &root,
                        &conflictCount, &conflicts, nullptr, 0, &policy);
  }
  mergePass1FreeRowPolicy(&policy);
  freeConflictRows(conflicts, conflictCount);  // schema rows are never data conflicts
  if (rc != SQLITE_OK) return rc;
  TableEntry merged = ours;
  merged.root = root;
  // Theirs' hash and flags are taken only if theirs alone changed them; if ours changed them too,
  // ours' values stand.
  if (!(theirs.schemaHash == anc.schemaHash) && ours.schemaHash == anc.schemaHash) {
    merged.schemaHash = theirs.schemaHash;
    merged.flags = theirs.flags;
  }
  append(ctx, merged);
  rc = mergePass1NoteAuxSchemaConflicts(ctx);
  if (rc == SQLITE_OK && conflictCount > 0) rc = noteObjectsChangedOnBoth(ctx);
  return rc;
}

// Step 4.
int mergeSchemaTable(MergePass1Context* ctx, const TableEntry& ours) {
  const TableEntry* anc = statusCatalogFindByNumber(&ctx->sides->anc, kSchemaTable);
  const TableEntry* theirs = statusCatalogFindByNumber(&ctx->sides->theirs, kSchemaTable);
  // Without an ancestor there is nothing to merge against, so both sides must have the same tree
  // and hash, or theirs must have none. Otherwise the pass fails with 1.
  if (anc == nullptr) {
    if (theirs != nullptr && (!(theirs->root == ours.root) || !(theirs->schemaHash == ours.schemaHash))) {
      return SQLITE_ERROR;
    }
    append(ctx, ours);
    return SQLITE_OK;
  }
  // Theirs has no schema table: if ours did not change it, it is left out, and otherwise the pass
  // fails.
  if (theirs == nullptr) return ours.root == anc->root ? SQLITE_OK : SQLITE_ERROR;
  bool conflictsPresent = anyConflictObjects(ctx);
  if (!conflictsPresent && ctx->reverting) {
    conflictsPresent = replayDropsDisjointSchemaObject(ctx->ancestorSchema, ctx->ancestorSchemaCount, ctx->theirsSchema,
                                                       ctx->theirsSchemaCount) != 0;
  }
  // With a conflict open, ours' schema rows are kept as a whole, matching the entries of ours that
  // stand for the conflicting objects.
  if (conflictsPresent) {
    append(ctx, ours);
    return mergePass1NoteAuxSchemaConflicts(ctx);
  }
  const bool oursChanged = !(ours.root == anc->root);
  const bool theirsChanged = !(theirs->root == anc->root);
  if (!oursChanged || !theirsChanged) {
    if (theirsChanged) {
      appendTheirsTree(ctx, ours, *theirs);
    } else {
      append(ctx, ours);
    }
    return SQLITE_OK;
  }
  // Recorded actions or disjoint changes rule out a row merge here: ours' rows are the starting
  // point, and the actions go to the caller.
  if (ctx->disjointSchemaChanges || (ctx->actionCount != nullptr && *ctx->actionCount > 0)) {
    append(ctx, ours);
    return mergePass1NoteAuxSchemaConflicts(ctx);
  }
  return mergeSchemaTableRows(ctx, *anc, ours, *theirs);
}

// Step 5: the merged index roots replace the roots of their entries.
void applyIndexRoots(MergePass1Context* ctx) {
  for (int32_t i = 0; i < ctx->indexRootCount; i++) {
    const MergeIndexRootUpdate& update = ctx->indexRoots[i];
    for (int32_t j = 0; j < *ctx->mergedCount; j++) {
      // The first entry with the number gets the root. An update whose index has no entry, because
      // it was dropped for instance, has no effect.
      if (ctx->mergedCatalog[j].tableNumber == update.tableNumber) {
        ctx->mergedCatalog[j].root = update.root;
        break;
      }
    }
  }
}

int runChecks(MergePass1Context* ctx) {
  // The checks run in this order and the first failure ends the pass, before any entry has been
  // appended.
  int (*const checks[])(MergePass1Context*) = {
      mergePass1CheckIndexOverRenamedColumn, mergePass1CheckTriggerOverRenamedTable,
      mergePass1CheckRowEditOfDroppedColumn, mergePass1CheckDuplicateIndexColumns,
      mergePass1CheckDependentOverDualRename};
  for (auto* check : checks) {
    const int rc = check(ctx);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

int mergeCatalogPass1(MergePass1Context* ctx) {
  int rc = runChecks(ctx);
  int32_t schemaTable = -1;
  for (int32_t i = 0; rc == SQLITE_OK && i < ctx->oursCount; i++) {
    const TableEntry& ours = ctx->oursCatalog[i];
    if (ours.tableNumber == kSchemaTable) {
      schemaTable = i;
      continue;
    }
    rc = mergeOursEntry(ctx, ours);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < ctx->theirsCount; i++) {
    // Numbers 0 and 1 are passed over; the schema table has its own step below.
    if (ctx->theirsCatalog[i].tableNumber >= 2) rc = theirsTreeOursDropped(ctx, ctx->theirsCatalog[i]);
  }
  if (rc == SQLITE_OK && schemaTable >= 0) rc = mergeSchemaTable(ctx, ctx->oursCatalog[schemaTable]);
  // Must follow the walk over ours' tables, which fills the list of index roots, and an index on
  // that list is not merged a second time.
  if (rc == SQLITE_OK) rc = mergeDeferredIndexes(ctx);
  // Also after schema conflicts: the merged rows keep their merged index trees.
  if (rc == SQLITE_OK) applyIndexRoots(ctx);
  // Both work arrays are released on success and on failure alike, and the fields are reset so
  // that the context holds no dangling pointers.
  sqlite3_free(ctx->deferredIndexes);
  ctx->deferredIndexes = nullptr;
  ctx->deferredIndexCount = 0;
  ctx->deferredIndexCapacity = 0;
  sqlite3_free(ctx->indexRoots);
  ctx->indexRoots = nullptr;
  ctx->indexRootCount = 0;
  ctx->indexRootCapacity = 0;
  return rc;
}
