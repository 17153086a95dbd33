/*
 * Prepares the three schemas of a merge by undoing renames, so that they line up by name and text.
 * A renamed table gets its old name back, and tables that differ by column renames are brought to
 * one common text together with their dependents. Schema rows and catalog entries are edited in
 * place, and what was undone is recorded in the caller's action list. Table renames on both sides
 * come first, because the column step looks a table up by its ancestor name. Ambiguous cases are
 * left as they are.
 */
#include "merge/rename_prepass.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "merge/index_columns.h"
#include "merge/schema_column_merge.h"
#include "merge/schema_compare.h"
#include "vc/catalog_index.h"

namespace {

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && std::strcmp(entry->type, type) == 0;
}

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && sqlite3_stricmp(a, b) == 0; }

// One side's schema rows with a name index that is rebuilt after names change.
struct SchemaSide {
  // The rows are borrowed and edited in place, while the index over their names belongs to this
  // object. Code that changes an entry's name must set stale, or find keeps answering from the old
  // names.
  VaskmereSchemaEntry* entries;
  int32_t count;
  VaskmereNameIndex names{};
  bool stale = true;
  ~SchemaSide() { addNameIndexFree(&names); }
  // An absent name gives SQLITE_OK with a null result, so callers check both. A failed build
  // leaves stale set, and the next call tries again.
  int find(const char* name, VaskmereSchemaEntry** found) {
    *found = nullptr;
    if (stale) {
      addNameIndexFree(&names);
      const int rc = vaskmereNameIndexInit(&names, entries, count, sizeof(VaskmereSchemaEntry),
                                           offsetof(VaskmereSchemaEntry, name));
      if (rc != SQLITE_OK) return rc;
      stale = false;
    }
    *found = static_cast<VaskmereSchemaEntry*>(const_cast<void*>(addNameIndexFind(&names, name)));
    return SQLITE_OK;
  }
};

// The copy is made before the old text is freed, so text may point into the slot itself, and on
// SQLITE_NOMEM the slot keeps its old value. A null text empties the slot.
int replaceText(char** slot, const char* text) {
  char* copy = text != nullptr ? sqlite3_mprintf("%s", text) : nullptr;
  if (text != nullptr && copy == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*slot);
  *slot = copy;
  return SQLITE_OK;
}

bool isBare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

char closingOf(char open) { return open == '[' ? ']' : open; }

struct Pass {
  SchemaSide anc;
  SchemaSide ours;
  SchemaSide theirs;
  const MergeRenameSides& sides;
  SchemaMergeAction** actions;
  int32_t* actionCount;
};

TableEntry* catalogNamed(TableEntry* entries, int32_t count, const char* name) {
  for (int32_t i = 0; name != nullptr && i < count; i++) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) return &entries[i];
  }
  return nullptr;
}

// Records an action without column changes, then sets the new name on the last entry, the one just
// added. The name is copied first, so that running out of memory cannot leave an action lacking
// it.
int appendTableRename(Pass* pass, const char* oldName, const char* newName) {
  char* newCopy = sqlite3_mprintf("%s", newName);
  if (newCopy == nullptr) return SQLITE_NOMEM;
  const int rc = recordSchemaColumnChanges(pass->actions, pass->actionCount, oldName, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != SQLITE_OK) {
    sqlite3_free(newCopy);
    return rc;
  }
  (*pass->actions)[*pass->actionCount - 1].newTableName = newCopy;
  return SQLITE_OK;
}

// The dependents of the renamed table on this side take the old name back.
int rewriteDependents(Pass* pass, SchemaSide* side, const VaskmereSchemaEntry* candidate, const char* oldName,
                      const char* newName) {
  char* renames[2] = {const_cast<char*>(oldName), const_cast<char*>(newName)};
  for (int32_t i = 0; i < side->count; i++) {
    VaskmereSchemaEntry& entry = side->entries[i];
    if (&entry == candidate || entry.name == nullptr || entry.type == nullptr || isType(&entry, "table")) continue;
    // Indexes and triggers are tied to the table through tblName; a view is taken when its text
    // mentions the new name.
    const bool onTable = sameName(entry.tblName, newName);
    if (!onTable && !(isType(&entry, "view") && mergeSqlNamesColumn(entry.sql, "view", newName))) continue;
    VaskmereSchemaEntry* old = nullptr;
    int rc = pass->anc.find(entry.name, &old);
    if (rc != SQLITE_OK) return rc;
    // A dependent that differs by the rename alone takes the ancestor's exact text and so compares
    // as unchanged. A new or edited one keeps its text with the name swapped: after t became u,
    // CREATE INDEX i ON u(a) turns into ON t(a).
    if (old != nullptr && mergeTextsEqualModuloRenames(old->sql, entry.sql, renames, 2)) {
      rc = replaceText(&entry.sql, old->sql);
    } else if (entry.sql != nullptr) {
      char* rewritten = mergeRenameIdentifiers(entry.sql, newName, oldName);
      if (rewritten == nullptr) return SQLITE_NOMEM;
      sqlite3_free(entry.sql);
      entry.sql = rewritten;
    }
    if (rc == SQLITE_OK && onTable) rc = replaceText(&entry.tblName, oldName);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// One ancestor table that this side renamed, brought back under its old name. *skip when it is not
// a plain rename that can be paired unambiguously.
int normalizeTableRename(Pass* pass, SchemaSide* self, SchemaSide* other, TableEntry* selfCatalog,
                         int32_t selfCatalogCount, const VaskmereSchemaEntry& x) {
  // Pairs a vanished ancestor table with the one new table whose text is equal apart from the
  // name. If t is gone, u is new, and the other side has t but not u, then u becomes t again and
  // an action records u as the new name. When a condition fails, nothing is changed.
  const char* oldName = x.name;
  VaskmereSchemaEntry* found = nullptr;
  int rc = self->find(oldName, &found);
  if (rc != SQLITE_OK || found != nullptr) return rc;
  rc = other->find(oldName, &found);
  if (rc != SQLITE_OK || found == nullptr) return rc;
  VaskmereSchemaEntry* candidate = nullptr;
  for (int32_t i = 0; i < self->count; i++) {
    VaskmereSchemaEntry& entry = self->entries[i];
    if (!isType(&entry, "table") || entry.name == nullptr || entry.sql == nullptr) continue;
    VaskmereSchemaEntry* inAnc = nullptr;
    rc = pass->anc.find(entry.name, &inAnc);
    if (rc != SQLITE_OK) return rc;
    char* renames[2] = {const_cast<char*>(oldName), entry.name};
    if (inAnc != nullptr || !mergeTextsEqualModuloRenames(x.sql, entry.sql, renames, 2)) continue;
    if (candidate != nullptr) return SQLITE_OK;  // ambiguous
    candidate = &entry;
  }
  if (candidate == nullptr) return SQLITE_OK;
  rc = other->find(candidate->name, &found);
  if (rc != SQLITE_OK || found != nullptr) return rc;
  // The reverse ambiguity: with ancestor tables a and b of the same shape both gone and only c
  // new, c could come from either, so neither is paired.
  for (int32_t i = 0; i < pass->anc.count; i++) {
    const VaskmereSchemaEntry& y = pass->anc.entries[i];
    if (&y == &x || !isType(&y, "table") || y.name == nullptr || y.sql == nullptr) continue;
    rc = self->find(y.name, &found);
    if (rc != SQLITE_OK) return rc;
    char* renames[2] = {y.name, candidate->name};
    if (found == nullptr && mergeTextsEqualModuloRenames(y.sql, candidate->sql, renames, 2)) return SQLITE_OK;
  }
  char* newName = sqlite3_mprintf("%s", candidate->name);
  if (newName == nullptr) return SQLITE_NOMEM;
  rc = rewriteDependents(pass, self, candidate, oldName, newName);
  if (rc == SQLITE_OK) rc = appendTableRename(pass, oldName, newName);
  if (rc == SQLITE_OK) {
    // The catalog entry takes the old name and the ancestor's schema hash, in step with the
    // ancestor text that the schema row receives below.
    if (TableEntry* tree = catalogNamed(selfCatalog, selfCatalogCount, newName)) {
      rc = replaceText(&tree->name, oldName);
      const TableEntry* ancTree = catalogNamed(pass->sides.anc, pass->sides.ancCount, oldName);
      if (rc == SQLITE_OK && ancTree != nullptr) tree->schemaHash = ancTree->schemaHash;
    }
  }
  if (rc == SQLITE_OK) rc = replaceText(&candidate->name, oldName);
  if (rc == SQLITE_OK) rc = replaceText(&candidate->tblName, oldName);
  if (rc == SQLITE_OK) rc = replaceText(&candidate->sql, x.sql);
  // Set on failure as well, since the name may already have been replaced by then.
  self->stale = true;
  sqlite3_free(newName);
  return rc;
}

int normalizeTableRenames(Pass* pass, SchemaSide* self, SchemaSide* other, TableEntry* selfCatalog,
                          int32_t selfCatalogCount) {
  if (pass->anc.count == 0) return SQLITE_OK;
  for (int32_t i = 0; i < pass->anc.count; i++) {
    const VaskmereSchemaEntry& x = pass->anc.entries[i];
    if (!isType(&x, "table") || x.name == nullptr || x.sql == nullptr) continue;
    const int rc = normalizeTableRename(pass, self, other, selfCatalog, selfCatalogCount, x);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Owned name lists freed with the object.
struct NameList {
  // Renames are kept as flat pairs, old name at even and new name at odd positions: a to x and b
  // to y is stored as a, x, b, y.
  char** names = nullptr;
  int32_t count = 0;
  ~NameList() { clear(); }
  void clear() {
    for (int32_t i = 0; i < count; i++) sqlite3_free(names[i]);
    sqlite3_free(static_cast<void*>(names));
    names = nullptr;
    count = 0;
  }
  // Takes ownership of name whatever the outcome and frees it when the list cannot grow. A null
  // name reports SQLITE_NOMEM, so callers can pass an allocation's result in directly.
  int push(char* name) {
    if (name == nullptr) return SQLITE_NOMEM;
    auto* grown = static_cast<char**>(
        sqlite3_realloc64(static_cast<void*>(names), sizeof(char*) * (static_cast<uint64_t>(count) + 1)));
    if (grown == nullptr) {
      sqlite3_free(name);
      return SQLITE_NOMEM;
    }
    names = grown;
    names[count++] = name;
    return SQLITE_OK;
  }
  int append(const NameList& other) {
    for (int32_t i = 0; i < other.count; i++) {
      const int rc = push(sqlite3_mprintf("%s", other.names[i]));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

// One dependent of a table whose columns were renamed.
struct Dependent {
  VaskmereSchemaEntry* anc;
  VaskmereSchemaEntry* ours;
  VaskmereSchemaEntry* theirs;
  // The verdict of mergeCollectDependent: 1 to be considered, 0 not concerned, -1 changed by more
  // than the renames.
  int result;
  // Set when all three versions exist and differ by the renames alone; a newly added dependent has
  // result 1 with this at 0.
  int coherent;
  const VaskmereSchemaEntry* newest() const { return ours != nullptr ? ours : theirs; }
};

struct Dependents {
  Dependent* items = nullptr;
  int32_t count = 0;
  ~Dependents() { sqlite3_free(items); }
  // Growing moves the elements as raw bytes, so Dependent has to stay trivially copyable.
  int push(const Dependent& dependent) {
    auto* grown = static_cast<Dependent*>(
        sqlite3_realloc64(items, sizeof(Dependent) * (static_cast<uint64_t>(count) + 1)));
    if (grown == nullptr) return SQLITE_NOMEM;
    items = grown;
    items[count++] = dependent;
    return SQLITE_OK;
  }
};

// Compares old names alone, hence the step of 2. If ours made a into x and theirs made a into y,
// the renames compete and normalizeColumnRenames leaves the table as it is.
bool oldNameRenamedByBoth(const NameList& a, const NameList& b) {
  for (int32_t i = 0; i + 1 < a.count; i += 2) {
    for (int32_t j = 0; j + 1 < b.count; j += 2) {
      if (sameName(a.names[i], b.names[j])) return true;
    }
  }
  return false;
}

bool namesAny(const VaskmereSchemaEntry* entry, const NameList& names) {
  for (int32_t i = 0; entry != nullptr && i < names.count; i++) {
    if (mergeSqlNamesColumn(entry->sql, entry->type, names.names[i])) return true;
  }
  return false;
}

// Takes the names in ours first, then those that only theirs has, so a dependent present on both
// sides is judged once. Unrelated entries are stored too, with result 0, and the later steps pass
// over them.
int collectDependents(Pass* pass, const char* table, const NameList& oursPairs, const NameList& theirsPairs,
                      Dependents* out) {
  auto add = [&](const char* name) -> int {
    if (name == nullptr || std::strcmp(name, table) == 0) return SQLITE_OK;
    Dependent d{};
    int rc = pass->anc.find(name, &d.anc);
    if (rc == SQLITE_OK) rc = pass->ours.find(name, &d.ours);
    if (rc == SQLITE_OK) rc = pass->theirs.find(name, &d.theirs);
    if (rc != SQLITE_OK) return rc;
    d.result = mergeCollectDependent(table, d.anc, d.ours, d.theirs, oursPairs.names, oursPairs.count,
                                     theirsPairs.names, theirsPairs.count, &d.coherent);
    return out->push(d);
  };
  for (int32_t i = 0; i < pass->ours.count; i++) {
    const int rc = add(pass->ours.entries[i].name);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < pass->theirs.count; i++) {
    const char* name = pass->theirs.entries[i].name;
    VaskmereSchemaEntry* inOurs = nullptr;
    int rc = pass->ours.find(name, &inOurs);
    if (rc == SQLITE_OK && inOurs == nullptr) rc = add(name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Whether every dependent allows the table's text; *abandon when a changed dependent names a
// renamed column.
bool textPasses(const Dependents& dependents, const char* text, const NameList& combined, bool* abandon) {
  for (int32_t i = 0; i < dependents.count; i++) {
    const Dependent& d = dependents.items[i];
    // This dependent was changed beyond the renames. If it mentions a renamed column by its old or
    // new name, the table is given up; otherwise it has no say in the choice of text.
    if (d.result == -1) {
      if (combined.count > 0 && namesAny(d.newest(), combined)) {
        *abandon = true;
        return false;
      }
    } else if (d.result == 1 && !d.coherent) {
      // A dependent without an ancestor must fit the text as it stands. If ours made a into b and
      // theirs added an index on a, the ancestor's text passes; had ours added an index on b, the
      // ancestor's text would fail and ours would pass.
      if (!mergeDependentCoherent(d.newest(), text, combined.names, combined.count)) return false;
    }
  }
  return true;
}

// The values double as indexes into the arrays of texts and trees, and their order is the order in
// which the texts are tried.
enum TextChoice { kAncestorText = 0, kOursText = 1, kTheirsText = 2 };

const VaskmereSchemaEntry* versionOf(const Dependent& d, TextChoice choice) {
  return choice == kAncestorText ? d.anc : choice == kOursText ? d.ours : d.theirs;
}

// The merged text of the table when the ancestor's text passed: the side that changed it, else the
// column merge. Null with SQLITE_OK when the columns do not merge.
int mergedTextOf(const VaskmereSchemaEntry& anc, const VaskmereSchemaEntry& ours, const VaskmereSchemaEntry& theirs,
                 const char** merged) {
  *merged = nullptr;
  const bool oursChanged = std::strcmp(anc.sql, ours.sql) != 0;
  const bool theirsChanged = std::strcmp(anc.sql, theirs.sql) != 0;
  if (oursChanged != theirsChanged) {
    *merged = oursChanged ? ours.sql : theirs.sql;
    return SQLITE_OK;
  }
  int baseSide = 0;
  int definitionsDiffer = 0;
  NameList added;
  const int rc = trySchemaColumnMerge(anc.sql, ours.sql, theirs.sql, &added.names, &added.count, nullptr, nullptr,
                                      nullptr, nullptr, &baseSide, &definitionsDiffer, nullptr);
  if (rc == SQLITE_NOMEM) return rc;
  if (rc == SQLITE_OK) *merged = baseSide == 2 ? theirs.sql : ours.sql;
  return SQLITE_OK;
}

bool dependentsCoherentWith(const Dependents& dependents, const char* merged, const NameList& combined) {
  for (int32_t i = 0; i < dependents.count; i++) {
    const Dependent& d = dependents.items[i];
    if (d.result != 1) continue;
    const VaskmereSchemaEntry* version = d.newest();
    if (d.anc != nullptr && d.ours != nullptr && d.theirs != nullptr) {
      const bool theirsChanged = schemaEntriesDiffer(d.anc, d.theirs) != 0;
      const bool oursChanged = schemaEntriesDiffer(d.anc, d.ours) != 0;
      // Picks the side that changed the dependent, and ours when both or neither did.
      version = theirsChanged && !oursChanged ? d.theirs : d.ours;
    }
    if (!mergeDependentCoherent(version, merged, combined.names, combined.count)) return false;
  }
  return true;
}

int normalizeColumns(Pass* pass, VaskmereSchemaEntry* anc, VaskmereSchemaEntry* ours, VaskmereSchemaEntry* theirs,
                     TextChoice choice, const NameList& oursPairs, const NameList& theirsPairs,
                     const Dependents& dependents) {
  // The renames missing from the chosen text, which have to be recorded. If ours made a into x,
  // theirs made b into y and ours is chosen, the list is b, y; for the ancestor's text it holds
  // both pairs.
  NameList lacking;
  int rc = SQLITE_OK;
  if (choice != kOursText) rc = lacking.append(oursPairs);
  if (rc == SQLITE_OK && choice != kTheirsText) rc = lacking.append(theirsPairs);
  if (rc == SQLITE_OK && lacking.count > 0) {
    rc = recordSchemaColumnChanges(pass->actions, pass->actionCount, anc->name, nullptr, 0, nullptr, 0,
                                   lacking.names, lacking.count);
    if (rc == SQLITE_OK) {
      lacking.names = nullptr;  // the action took them
      lacking.count = 0;
    }
  }
  if (rc != SQLITE_OK) return rc;
  const char* chosen = choice == kAncestorText ? anc->sql : choice == kOursText ? ours->sql : theirs->sql;
  // A copy is needed because chosen points into one of the three rows, whose text replaceText
  // frees while others still have to receive it.
  char* text = sqlite3_mprintf("%s", chosen);
  if (text == nullptr) return SQLITE_NOMEM;
  for (VaskmereSchemaEntry* entry : {anc, ours, theirs}) rc = rc == SQLITE_OK ? replaceText(&entry->sql, text) : rc;
  sqlite3_free(text);
  for (int32_t i = 0; rc == SQLITE_OK && i < dependents.count; i++) {
    const Dependent& d = dependents.items[i];
    // Setting one common version needs all three rows to exist, which coherent guarantees. A newly
    // added dependent keeps its own text, already checked against the chosen one.
    if (d.result != 1 || !d.coherent) continue;
    char* version = sqlite3_mprintf("%s", versionOf(d, choice)->sql);
    if (version == nullptr) return SQLITE_NOMEM;
    for (VaskmereSchemaEntry* entry : {d.anc, d.ours, d.theirs}) rc = rc == SQLITE_OK ? replaceText(&entry->sql, version) : rc;
    sqlite3_free(version);
  }
  if (rc != SQLITE_OK) return rc;
  const MergeRenameSides& s = pass->sides;
  TableEntry* trees[3] = {catalogNamed(s.anc, s.ancCount, anc->name), catalogNamed(s.ours, s.oursCount, anc->name),
                          catalogNamed(s.theirs, s.theirsCount, anc->name)};
  if (trees[0] != nullptr && trees[1] != nullptr && trees[2] != nullptr) {
    const ProllyHash hash = trees[choice]->schemaHash;
    for (TableEntry* tree : trees) tree->schemaHash = hash;
  }
  return SQLITE_OK;
}

// Brings the table's three texts to a common one when the column differences are pure renames. A
// table missing on a side, edited in other column details, or without a text that fits its
// dependents is left unchanged.
int normalizeColumnRenames(Pass* pass, VaskmereSchemaEntry* anc) {
  VaskmereSchemaEntry* ours = nullptr;
  VaskmereSchemaEntry* theirs = nullptr;
  int rc = pass->ours.find(anc->name, &ours);
  if (rc == SQLITE_OK) rc = pass->theirs.find(anc->name, &theirs);
  if (rc != SQLITE_OK || ours == nullptr || theirs == nullptr || ours->sql == nullptr || theirs->sql == nullptr) {
    return rc;
  }
  if (std::strcmp(anc->sql, ours->sql) == 0 && std::strcmp(anc->sql, theirs->sql) == 0) return SQLITE_OK;
  NameList oursPairs;
  NameList theirsPairs;
  int oursPure = 0;
  int theirsPure = 0;
  rc = mergePureRenamePairs(anc->sql, ours->sql, &oursPairs.names, &oursPairs.count, &oursPure);
  if (rc == SQLITE_OK) rc = mergePureRenamePairs(anc->sql, theirs->sql, &theirsPairs.names, &theirsPairs.count, &theirsPure);
  if (rc != SQLITE_OK || !oursPure || !theirsPure) return rc;
  if ((oursPairs.count == 0 && theirsPairs.count == 0) || oldNameRenamedByBoth(oursPairs, theirsPairs)) return SQLITE_OK;
  NameList combined;
  rc = combined.append(oursPairs);
  if (rc == SQLITE_OK) rc = combined.append(theirsPairs);
  Dependents dependents;
  if (rc == SQLITE_OK) rc = collectDependents(pass, anc->name, oursPairs, theirsPairs, &dependents);
  if (rc != SQLITE_OK) return rc;
  const char* texts[3] = {anc->sql, ours->sql, theirs->sql};
  int passed = -1;
  // The ancestor's text is tried first, then ours, then theirs, and the first that fits wins. An
  // abandon ends the search for the whole table, not just for this text.
  for (int c = 0; c < 3 && passed < 0; c++) {
    bool abandon = false;
    const bool passes = textPasses(dependents, texts[c], combined, &abandon);
    if (abandon) return SQLITE_OK;
    if (passes) passed = c;
  }
  if (passed < 0) return SQLITE_OK;
  // Even when the ancestor's text fits, normalizing may be unnecessary. If ours alone made a into
  // b and its index followed, the merged text and the index version are both ours and agree on b,
  // so the rows stay as they are.
  if (passed == kAncestorText) {
    const char* merged = nullptr;
    rc = mergedTextOf(*anc, *ours, *theirs, &merged);
    if (rc != SQLITE_OK || merged == nullptr) return rc;
    if (dependentsCoherentWith(dependents, merged, combined)) return SQLITE_OK;  // the first pass merges it
  }
  return normalizeColumns(pass, anc, ours, theirs, static_cast<TextChoice>(passed), oursPairs, theirsPairs, dependents);
}

}  // namespace

// Copies the text token by token and swaps identifiers equal to from, ignoring ASCII case.
// Changing u to t in ON u(a) WHERE b = 'u' alters the table name but not the literal. The caller
// frees the result with sqlite3_free; null means out of memory.
char* mergeRenameIdentifiers(const char* sql, const char* from, const char* to) {
  sqlite3_str* out = sqlite3_str_new(nullptr);
  const size_t fromLength = std::strlen(from);
  char* bareTo = mergeQuotedIfNeeded(to);
  if (bareTo == nullptr) {
    sqlite3_free(sqlite3_str_finish(out));
    return nullptr;
  }
  const char* at = sql;
  while (*at != '\0') {
    if (*at == '\'') {
      // A doubled quote belongs to the literal and is stepped over as two characters, so 'it''s'
      // is read as one literal.
      const char* end = at + 1;
      while (*end != '\0' && !(*end == '\'' && end[1] != '\'')) end += *end == '\'' ? 2 : 1;
      if (*end == '\'') end++;
      sqlite3_str_append(out, at, static_cast<int>(end - at));
      at = end;
    } else if (at[0] == '-' && at[1] == '-') {
      const char* end = std::strchr(at, '\n');
      end = end != nullptr ? end : at + std::strlen(at);
      sqlite3_str_append(out, at, static_cast<int>(end - at));
      at = end;
    } else if (at[0] == '/' && at[1] == '*') {
      // The search starts past the two opening characters, so the opening star is not also taken
      // as part of the end.
      const char* end = std::strstr(at + 2, "*/");
      end = end != nullptr ? end + 2 : at + std::strlen(at);
      sqlite3_str_append(out, at, static_cast<int>(end - at));
      at = end;
    } else if (*at == '"' || *at == '`' || *at == '[') {
      const char close = closingOf(*at);
      const char* content = at + 1;
      const char* end = std::strchr(content, close);
      const size_t length = end != nullptr ? static_cast<size_t>(end - content) : std::strlen(content);
      sqlite3_str_appendchar(out, 1, *at);
      if (length == fromLength && sqlite3_strnicmp(content, from, static_cast<int>(length)) == 0) {
        sqlite3_str_appendall(out, to);
      } else {
        sqlite3_str_append(out, content, static_cast<int>(length));
      }
      sqlite3_str_appendchar(out, 1, close);
      at = end != nullptr ? end + 1 : content + length;
    } else if (isBare(*at)) {
      // The whole run is compared at once, so u does not match the start of users.
      const char* end = at;
      while (isBare(*end)) end++;
      const size_t length = static_cast<size_t>(end - at);
      if (length == fromLength && sqlite3_strnicmp(at, from, static_cast<int>(length)) == 0) {
        sqlite3_str_appendall(out, bareTo);
      } else {
        sqlite3_str_append(out, at, static_cast<int>(length));
      }
      at = end;
    } else {
      sqlite3_str_appendchar(out, 1, *at++);
    }
  }
  sqlite3_free(bareTo);
  if (sqlite3_str_errcode(out) != SQLITE_OK) {
    sqlite3_free(sqlite3_str_finish(out));
    return nullptr;
  }
  char* text = sqlite3_str_finish(out);
  if (text == nullptr) {  // nothing was written: an empty text
    text = static_cast<char*>(sqlite3_malloc(1));
    if (text != nullptr) text[0] = '\0';
  }
  return text;
}

// Compares columns by position. (a, b) to (a, c) with matching definitions yields the pair b, c;
// identical columns are pure with no pairs. A text that does not parse is reported as not pure
// with SQLITE_OK, while SQLITE_NOMEM is passed on.
int mergePureRenamePairs(const char* ancSql, const char* sideSql, char*** pairs, int32_t* pairCount, int* pure) {
  *pairs = nullptr;
  *pairCount = 0;
  *pure = 0;
  ParsedColumn* anc = nullptr;
  ParsedColumn* side = nullptr;
  int32_t ancCount = 0;
  int32_t sideCount = 0;
  int rc = parseColumns(ancSql, &anc, &ancCount);
  if (rc == SQLITE_OK) rc = parseColumns(sideSql, &side, &sideCount);
  NameList list;
  bool isPure = rc == SQLITE_OK && ancCount == sideCount;
  for (int32_t k = 0; isPure && k < ancCount; k++) {
    if (!parsedColumnDefinitionsMatch(&anc[k], &side[k])) {
      isPure = false;
    } else if (!sameName(anc[k].name, side[k].name)) {
      // Both names must be absent from the opposite list, or a swap such as (a, b) to (b, a) would
      // pass for two renames.
      isPure = findColumn(side, sideCount, anc[k].name) == nullptr && findColumn(anc, ancCount, side[k].name) == nullptr;
      if (isPure) {
        rc = list.push(sqlite3_mprintf("%s", anc[k].name));
        if (rc == SQLITE_OK) rc = list.push(schemaColumnWrittenName(side[k].definition));
        if (rc != SQLITE_OK) isPure = false;
      }
    }
  }
  freeColumns(anc, ancCount);
  freeColumns(side, sideCount);
  if (rc == SQLITE_NOMEM) return rc;
  if (!isPure) return SQLITE_OK;
  *pure = 1;
  *pairs = list.names;
  *pairCount = list.count;
  // The names now belong to the caller; emptying the list keeps its destructor from freeing them.
  list.names = nullptr;
  list.count = 0;
  return SQLITE_OK;
}

// Checks only the listed names. With columns (b, c) and names a, b, an index on a fails because
// the table lacks a, while one on b or c passes. A missing entry or a table text that does not
// parse counts as not coherent.
int mergeDependentCoherent(const VaskmereSchemaEntry* entry, const char* createSql, char* const* names,
                           int32_t count) {
  if (entry == nullptr) return 0;
  ParsedColumn* columns = nullptr;
  int32_t columnCount = 0;
  if (parseColumns(createSql, &columns, &columnCount) != SQLITE_OK) return 0;
  int coherent = 1;
  for (int32_t i = 0; coherent && i < count; i++) {
    if (mergeSqlNamesColumn(entry->sql, entry->type, names[i]) && findColumn(columns, columnCount, names[i]) == nullptr) {
      coherent = 0;
    }
  }
  freeColumns(columns, columnCount);
  return coherent;
}

int mergeCollectDependent(const char* table, const VaskmereSchemaEntry* anc, const VaskmereSchemaEntry* ours,
                          const VaskmereSchemaEntry* theirs, char* const* oursPairs, int32_t oursCount,
                          char* const* theirsPairs, int32_t theirsCount, int* coherent) {
  *coherent = 0;
  const VaskmereSchemaEntry* representative = ours != nullptr ? ours : theirs != nullptr ? theirs : anc;
  if (representative == nullptr || representative->type == nullptr || representative->sql == nullptr) return 0;
  if (isType(representative, "index") || isType(representative, "trigger")) {
    if (!sameName(representative->tblName, table)) return 0;
  } else if (!isType(representative, "view")) {
    return 0;
  }
  // A dependent new since the ancestor gives 1 with *coherent at 0, so textPasses checks its text
  // later; one that a side dropped gives 0.
  if (anc == nullptr || ours == nullptr || theirs == nullptr) return anc == nullptr ? 1 : 0;
  // Each side is compared under its own renames, so a dependent that merely followed its table's
  // renames still equals the ancestor.
  if (!mergeTextsEqualModuloRenames(anc->sql, ours->sql, oursPairs, oursCount) ||
      !mergeTextsEqualModuloRenames(anc->sql, theirs->sql, theirsPairs, theirsCount)) {
    return -1;
  }
  *coherent = 1;
  return 1;
}

int mergePreNormalizeRenamedDependents(const MergeRenameSides& sides, SchemaMergeAction** actions,
                                       int32_t* actionCount) {
  Pass pass{{sides.ancSchema, sides.ancSchemaCount},
            {sides.oursSchema, sides.oursSchemaCount},
            {sides.theirsSchema, sides.theirsSchemaCount},
            sides,
            actions,
            actionCount};
  // The second call swaps the roles. A table renamed on both sides is left alone by both calls, as
  // each requires the other side to still have the old name.
  int rc = normalizeTableRenames(&pass, &pass.ours, &pass.theirs, sides.ours, sides.oursCount);
  if (rc == SQLITE_OK) rc = normalizeTableRenames(&pass, &pass.theirs, &pass.ours, sides.theirs, sides.theirsCount);
  for (int32_t i = 0; rc == SQLITE_OK && i < pass.anc.count; i++) {
    VaskmereSchemaEntry* anc = &pass.anc.entries[i];
    if (isType(anc, "table") && anc->name != nullptr && anc->sql != nullptr) rc = normalizeColumnRenames(&pass, anc);
  }
  return rc;
}
