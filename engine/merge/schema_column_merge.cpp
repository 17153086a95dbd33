/*
 * Merges the columns of one table's CREATE TABLE texts three ways: ancestor, ours and theirs. The
 * texts are parsed, one side may be picked as the base, and what the other side did is returned as
 * lists of columns to add, drop and rename on that base. Base 1 is ours, 2 is theirs, and 0 means
 * no side was picked, in which case the lists are relative to ours. Constraint rules get the first
 * say on the base, and the column walk runs when they give none. Changes that cannot be combined
 * return 1 with a message. The outer entry loads the three schemas by catalog hash and turns the
 * lists into recorded actions.
 */
#include "merge/schema_column_merge.h"

#include <cstring>

#include "btree/btree_ops.h"
#include "merge/schema_compare.h"
#include "vc/schema_entries.h"

namespace {

// Owned texts that grow by doubling from 4.
struct TextList {
  char** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  ~TextList() { clear(); }
  // Leaves the list empty and usable, so the column walk can clear its additions and fill the list
  // again, and the destructor may run after it.
  void clear() {
    for (int32_t i = 0; i < count; i++) sqlite3_free(items[i]);
    sqlite3_free(items);
    items = nullptr;
    count = capacity = 0;
  }
  // Takes the text; 7 when it is null or the list cannot grow (the text is freed).
  int push(char* text) {
    // Growth happens when the array is full, so capacities run 4, 8, 16. A null text skips the
    // growth and is reported below, which lets callers pass the result of an allocating call
    // straight in.
    if (text != nullptr && count == capacity) {
      const int32_t grown = capacity == 0 ? 4 : capacity * 2;
      auto** resized = static_cast<char**>(sqlite3_realloc64(items, sizeof(char*) * static_cast<uint64_t>(grown)));
      if (resized == nullptr) {
        sqlite3_free(text);
        return SQLITE_NOMEM;
      }
      items = resized;
      capacity = grown;
    }
    if (text == nullptr) return SQLITE_NOMEM;
    items[count++] = text;
    return SQLITE_OK;
  }
  int pushCopy(const char* text) { return push(sqlite3_mprintf("%s", text)); }
  // Moves the array and its texts to the caller, who must free both. The list forgets them, so its
  // destructor frees nothing. An empty list hands out null and 0.
  void handOut(char*** out, int32_t* outCount) {
    *out = items;
    *outCount = count;
    items = nullptr;
    count = capacity = 0;
  }
};

// Owns the parsed columns of one side and frees them at the end of the scope. Pointers returned by
// find point into items and die with it.
struct Columns {
  ParsedColumn* items = nullptr;
  int32_t count = 0;
  ~Columns() { freeColumns(items, count); }
  const ParsedColumn* find(const char* name) const { return findColumn(items, count, name); }
  bool has(const char* name) const { return find(name) != nullptr; }
};

bool tokensEquivalent(const char* a, const char* b) {
  return schemaTokensEquivalent(a, a + strlen(a), b, b + strlen(b)) == 1;
}

// The format must hold one %s without a second argument and two with it. Null means the allocation
// failed, which the callers turn into 7 instead of 1.
char* conflict(const char* format, const char* first, const char* second = nullptr) {
  return second == nullptr ? sqlite3_mprintf(format, first) : sqlite3_mprintf(format, first, second);
}

// Whether the side changed the definition of some ancestor column that the other side did not
// change the same way: the first such ancestor column, or null.
const ParsedColumn* firstChangedColumn(const Columns& anc, const Columns& side, const Columns& other) {
  for (int32_t k = 0; k < anc.count; k++) {
    const ParsedColumn* mine = side.find(anc.items[k].name);
    // A column missing from this side is a drop or a rename, not a definition change, so it is
    // passed over here. Tokens are compared rather than bytes, so a difference in spelling that
    // the token comparison ignores does not make a side the base.
    if (mine == nullptr || tokensEquivalent(mine->definition, anc.items[k].definition)) continue;
    const ParsedColumn* theirs = other.find(anc.items[k].name);
    if (theirs != nullptr && tokensEquivalent(theirs->definition, mine->definition)) continue;
    return &anc.items[k];
  }
  return nullptr;
}

// What the merge gathers before anything reaches the out parameters. There is no destructor for
// message, so trySchemaColumnMerge must free it or hand it over on each path after the walk.
struct MergeRun {
  int baseSide = 0;
  int definitionsDiffer = 0;
  char* message = nullptr;
  TextList added;
};

// Steps that walk theirs' and ours' columns when no foreign-key or CHECK rule chose the base.
// SQLITE_OK, or 1 with the message set, or 7.
int walkColumns(const Columns& a, const Columns& o, const Columns& t, MergeRun* run) {
  for (int32_t i = 0; i < t.count; i++) {
    const ParsedColumn& column = t.items[i];
    const ParsedColumn* inA = a.find(column.name);
    const ParsedColumn* inO = o.find(column.name);
    if (inA != nullptr && inO != nullptr) {
      // Conflict only when all three texts differ pairwise. With "b INT" in the ancestor, "b TEXT"
      // in ours and "b TEXT" in theirs, the last comparison finds them equal and the walk goes on.
      if (strcmp(inA->definition, column.definition) != 0 && strcmp(inA->definition, inO->definition) != 0 &&
          strcmp(inO->definition, column.definition) != 0) {
        run->message = conflict("both branches modified column '%s' differently", column.name);
        return run->message == nullptr ? SQLITE_NOMEM : 1;
      }
    } else if (inA != nullptr) {
      // Ours no longer has this name. An unchanged column in theirs lets the drop or rename stand,
      // while a changed one would lose its new definition, so it is refused.
      if (strcmp(inA->definition, column.definition) != 0) {
        // Ours may have renamed the column in place rather than dropped it.
        const auto k = static_cast<int32_t>(inA - a.items);
        const bool renamed = columnRenamedAt(o.items, o.count, a.items, a.count, k, t.items, t.count) != 0;
        run->message = conflict(renamed ? "column '%s' renamed on one branch and modified on another"
                                        : "column '%s' modified on one branch and dropped on another",
                                column.name);
        return run->message == nullptr ? SQLITE_NOMEM : 1;
      }
    } else if (inO != nullptr) {
      // Both sides added the name. Equivalent definitions count as one addition, and nothing goes
      // into the added list because ours already has the column.
      if (!schemaColumnsMergeEquivalent(inO->definition, column.definition)) {
        run->message = conflict("both branches add column '%s' with different definitions", column.name);
        return run->message == nullptr ? SQLITE_NOMEM : 1;
      }
      if (strcmp(inO->definition, column.definition) != 0) run->definitionsDiffer = 1;
    } else if (i < a.count && strcmp(a.items[i].name, column.name) != 0 && !t.has(a.items[i].name) &&
               parsedColumnDefinitionsMatch(&t.items[i], &a.items[i])) {
      // Theirs renamed in place: from ancestor (a INT, b INT) to (a INT, c INT), c stands at index
      // 1 where b was, b is gone and the definitions match after the name. Ours must still hold b
      // with byte-identical text, or its change or drop would collide with the rename.
      const ParsedColumn* kept = o.find(a.items[i].name);
      if (kept == nullptr || strcmp(kept->definition, a.items[i].definition) != 0) {
        run->message = conflict("column '%s' renamed on one branch and modified on another", a.items[i].name);
        return run->message == nullptr ? SQLITE_NOMEM : 1;
      }
      run->baseSide = 2;
    } else if (run->added.pushCopy(column.definition) != SQLITE_OK) {
      return SQLITE_NOMEM;
    }
  }
  // The mirror test for ours' renames runs only while no base is chosen, and stops at the first
  // one found. Names that theirs also has are skipped, since the walk above has already compared
  // them.
  for (int32_t j = 0; j < o.count && run->baseSide == 0; j++) {
    const ParsedColumn& column = o.items[j];
    if (a.has(column.name) || t.has(column.name) || j >= a.count) continue;
    if (strcmp(a.items[j].name, column.name) == 0 || o.has(a.items[j].name)) continue;
    if (!parsedColumnDefinitionsMatch(&column, &a.items[j])) continue;
    const ParsedColumn* kept = t.find(a.items[j].name);
    if (kept == nullptr || strcmp(kept->definition, a.items[j].definition) != 0) {
      run->message = conflict("column '%s' renamed on one branch and modified on another", a.items[j].name);
      return run->message == nullptr ? SQLITE_NOMEM : 1;
    }
    run->baseSide = 1;
  }
  // The walk above visits theirs' columns only, so a column that ours changed and theirs dropped
  // has to be looked for from ours' side.
  for (int32_t j = 0; j < o.count; j++) {
    const ParsedColumn* inA = a.find(o.items[j].name);
    if (inA != nullptr && !t.has(o.items[j].name) && strcmp(inA->definition, o.items[j].definition) != 0) {
      run->message = conflict("column '%s' modified on one branch and dropped on another", o.items[j].name);
      return run->message == nullptr ? SQLITE_NOMEM : 1;
    }
  }
  // A definition change that only one side made is kept by taking that side's text as the base;
  // the other side's additions, drops and renames are then replayed on it.
  const ParsedColumn* oursChanged = firstChangedColumn(a, o, t);
  const ParsedColumn* theirsChanged = firstChangedColumn(a, t, o);
  // Only one side's text can be the base, so definition changes on both sides are refused even
  // when they touch different columns. An identical change made by both does not count, as
  // firstChangedColumn skips it.
  if (oursChanged != nullptr && theirsChanged != nullptr) {
    run->message = conflict("column '%s' modified on one branch while column '%s' was modified on the other",
                            oursChanged->name, theirsChanged->name);
    return run->message == nullptr ? SQLITE_NOMEM : 1;
  }
  // At most one of the two is set here. A definition change overrides a base picked for a rename,
  // because renames can be replayed from a list and changed definitions cannot.
  if (theirsChanged != nullptr) run->baseSide = 2;
  if (oursChanged != nullptr) run->baseSide = 1;
  // The additions gathered so far are theirs' and already stand in the new base. The list is
  // rebuilt from ours' new columns, leaving out those that are renames, since these are returned
  // as rename pairs and would otherwise be added a second time.
  if (run->baseSide == 2) {
    run->added.clear();
    for (int32_t j = 0; j < o.count; j++) {
      const ParsedColumn& column = o.items[j];
      if (a.has(column.name) || t.has(column.name)) continue;
      const bool oursRename = j < a.count && !o.has(a.items[j].name) && t.has(a.items[j].name) &&
                              parsedColumnDefinitionsMatch(&column, &a.items[j]);
      if (!oursRename && run->added.pushCopy(column.definition) != SQLITE_OK) return SQLITE_NOMEM;
    }
  }
  return SQLITE_OK;
}

// The foreign-key and CHECK rules: the side that only removed or changed constraints is the base.
// 0 when neither rule decides; 7 when out of memory.
int constraintRuleBase(const SchemaIr& a, const SchemaIr& o, const SchemaIr& t, int* baseSide) {
  *baseSide = 0;
  int32_t oursSame = 0;
  int32_t theirsSame = 0;
  // Applies when exactly one side still has a foreign key and neither side touched the CHECK
  // constraints, so the removal is the only constraint change to weigh.
  if (a.hasForeignKey && (o.hasForeignKey != 0) != (t.hasForeignKey != 0) &&
      schemaIrSignaturesSame(o.checkSignature, a.checkSignature) &&
      schemaIrSignaturesSame(t.checkSignature, a.checkSignature)) {
    if (schemaIrAncestorColumnsSame(&a, &o, 0, &oursSame) != SQLITE_OK ||
        schemaIrAncestorColumnsSame(&a, &t, 0, &theirsSame) != SQLITE_OK) {
      return SQLITE_NOMEM;
    }
    // The side without the foreign key becomes the base, so the removal stands: if ours kept it,
    // the base is 2.
    if (oursSame && theirsSame) {
      *baseSide = o.hasForeignKey ? 2 : 1;
      return SQLITE_OK;
    }
  }
  // Reached when the foreign-key rule gave no base. Here too, exactly one side may have lost its
  // CHECKs, and the foreign keys must match the ancestor's on both.
  if (a.hasCheck && (o.hasCheck != 0) != (t.hasCheck != 0) &&
      schemaIrSignaturesSame(o.foreignKeySignature, a.foreignKeySignature) &&
      schemaIrSignaturesSame(t.foreignKeySignature, a.foreignKeySignature)) {
    if (schemaIrAncestorColumnsSame(&a, &o, 1, &oursSame) != SQLITE_OK ||
        schemaIrAncestorColumnsSame(&a, &t, 1, &theirsSame) != SQLITE_OK) {
      return SQLITE_NOMEM;
    }
    if (oursSame && theirsSame) {
      // If ours kept the CHECKs unchanged and theirs dropped them, the base is 3 - 1 = 2 and the
      // drop wins. If ours changed them, the base is 1 and the changed CHECKs win over the drop.
      const SchemaIr& keeper = o.hasCheck ? o : t;
      const int keeperSide = o.hasCheck ? 1 : 2;
      const bool keptUnchanged = schemaIrSignaturesSame(keeper.checkSignature, a.checkSignature);
      *baseSide = keptUnchanged ? 3 - keeperSide : keeperSide;
    }
  }
  return SQLITE_OK;
}

void freeTextArray(char** texts, int32_t count) {
  for (int32_t i = 0; i < count; i++) sqlite3_free(texts[i]);
  sqlite3_free(texts);
}

}  // namespace

// Reads the name from the first token of the definition and strips its quotes, so a definition
// starting with "my col" in quotes gives my col without them. The caller frees the result, which
// is null when out of memory.
char* schemaColumnWrittenName(const char* definition) {
  const char* end = definition + strlen(definition);
  const char* at = schemaSkipTrivia(definition, end);
  int type = 0;
  const int length = schemaTokenAt(at, end, &type);
  char* name = sqlite3_mprintf("%.*s", length, at == nullptr ? "" : at);
  if (name != nullptr) sqlite3Dequote(name);
  return name;
}

// The column array passes to the caller, to be released with freeColumns. The signatures are freed
// here one by one, as the columns must outlive the rest of the parsed form.
int parseColumns(const char* createSql, ParsedColumn** columns, int32_t* count) {
  SchemaIr ir;
  const int rc = schemaIrBuild(createSql, &ir);
  *columns = ir.columns;
  *count = ir.columnCount;
  sqlite3_free(ir.foreignKeySignature);
  sqlite3_free(ir.checkSignature);
  return rc;
}

// Skips the name and returns a pointer into the given text: "b INT NOT NULL" gives "INT NOT NULL".
// When no valid first token is found it returns the end, an empty tail.
const char* schemaColumnDefinitionTail(const char* definition) {
  const char* end = definition + strlen(definition);
  const char* at = schemaSkipTrivia(definition, end);
  int type = 0;
  const int length = schemaTokenAt(at, end, &type);
  if (length == 0 || type == TK_ILLEGAL) return end;
  return schemaSkipTrivia(at + length, end);
}

// Names compare without regard to ASCII case, as SQLite treats column names. The result is
// borrowed from the array.
const ParsedColumn* findColumn(const ParsedColumn* columns, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (sqlite3_stricmp(columns[i].name, name) == 0) return &columns[i];
  }
  return nullptr;
}

// Leaves the names out of the comparison, which is what rename detection rests on: "b INT" and "c
// INT" match.
int parsedColumnDefinitionsMatch(const ParsedColumn* a, const ParsedColumn* b) {
  return tokensEquivalent(schemaColumnDefinitionTail(a->definition), schemaColumnDefinitionTail(b->definition)) ? 1
                                                                                                               : 0;
}

// If the full texts differ but schemaGeneratedTailStart finds a tail in at least one, only the
// parts in front of the tails are compared. Two definitions that differ just in that tail
// therefore count as equivalent.
int schemaColumnsMergeEquivalent(const char* a, const char* b) {
  if (tokensEquivalent(a, b)) return 1;
  const char* aTail = schemaGeneratedTailStart(a);
  const char* bTail = schemaGeneratedTailStart(b);
  if (aTail == nullptr && bTail == nullptr) return 0;
  const char* aEnd = aTail != nullptr ? aTail : a + strlen(a);
  const char* bEnd = bTail != nullptr ? bTail : b + strlen(b);
  return schemaTokensEquivalent(a, aEnd, b, bEnd);
}

// Tells a true addition from an in-place rename by position. With ancestor (a INT, b INT), c in (a
// INT, b INT, c INT) lies past the ancestor's columns and gives 1. In (a INT, c INT) it sits where
// the vanished b was with the same definition and gives 0, while (a INT, c TEXT) gives 1.
int columnPlainlyAdded(const ParsedColumn* side, int32_t sideCount, const ParsedColumn* anc, int32_t ancCount,
                       const char* name) {
  int32_t j = 0;
  while (j < sideCount && sqlite3_stricmp(side[j].name, name) != 0) j++;
  if (j == sideCount) return 0;
  if (findColumn(anc, ancCount, name) != nullptr) return 0;
  if (j >= ancCount) return 1;
  if (findColumn(side, sideCount, anc[j].name) != nullptr) return 1;
  return parsedColumnDefinitionsMatch(&side[j], &anc[j]) ? 0 : 1;
}

// The caller must already know that the side lacks the ancestor's column k, as this is not tested
// here. If the other side plainly added the same new name, the answer is 0, and the callers then
// treat the column as dropped.
int columnRenamedAt(const ParsedColumn* side, int32_t sideCount, const ParsedColumn* anc, int32_t ancCount, int32_t k,
                    const ParsedColumn* other, int32_t otherCount) {
  if (k >= sideCount || k >= ancCount) return 0;
  if (findColumn(anc, ancCount, side[k].name) != nullptr) return 0;
  if (!parsedColumnDefinitionsMatch(&side[k], &anc[k])) return 0;
  return columnPlainlyAdded(other, otherCount, anc, ancCount, side[k].name) ? 0 : 1;
}

int trySchemaColumnMerge(const char* anc, const char* ours, const char* theirs, char*** added, int32_t* addedCount,
                         char*** dropped, int32_t* droppedCount, char*** renames, int32_t* renameCount,
                         int* baseSide, int* definitionsDiffer, char** message) {
  *added = nullptr;
  *addedCount = 0;
  if (dropped != nullptr) *dropped = nullptr;
  if (droppedCount != nullptr) *droppedCount = 0;
  if (renames != nullptr) *renames = nullptr;
  if (renameCount != nullptr) *renameCount = 0;
  *baseSide = 0;
  *definitionsDiffer = 0;
  if (message != nullptr) *message = nullptr;

  SchemaIr irA{};
  SchemaIr irO{};
  SchemaIr irT{};
  int rc = schemaIrBuild(anc, &irA);
  if (rc == SQLITE_OK) rc = schemaIrBuild(ours, &irO);
  if (rc == SQLITE_OK) rc = schemaIrBuild(theirs, &irT);
  MergeRun run;
  int ruleBase = 0;
  if (rc == SQLITE_OK) rc = constraintRuleBase(irA, irO, irT, &ruleBase);
  // The IRs hand their columns over; their signatures are no longer needed.
  Columns a{irA.columns, irA.columnCount};
  Columns o{irO.columns, irO.columnCount};
  Columns t{irT.columns, irT.columnCount};
  // The Columns objects own the arrays from here on. Without this reset, schemaIrClear would
  // release them as well. It must come after constraintRuleBase, which still needs the complete
  // parsed forms.
  irA.columns = irO.columns = irT.columns = nullptr;
  irA.columnCount = irO.columnCount = irT.columnCount = 0;
  schemaIrClear(&irA);
  schemaIrClear(&irO);
  schemaIrClear(&irT);
  if (rc != SQLITE_OK) return rc;

  if (ruleBase != 0) {
    run.baseSide = ruleBase;
    const Columns& base = ruleBase == 1 ? o : t;
    const Columns& other = ruleBase == 1 ? t : o;
    // The rule has already found the ancestor's columns unchanged on both sides, so only the other
    // side's new columns need a look: missing ones are added, and those in both must be
    // equivalent.
    for (int32_t i = 0; i < other.count && rc == SQLITE_OK; i++) {
      const ParsedColumn& column = other.items[i];
      if (a.has(column.name)) continue;
      const ParsedColumn* inBase = base.find(column.name);
      if (inBase == nullptr) {
        rc = run.added.pushCopy(column.definition);
      } else if (!schemaColumnsMergeEquivalent(inBase->definition, column.definition)) {
        run.message = conflict("both branches add column '%s' with different definitions", column.name);
        rc = run.message == nullptr ? SQLITE_NOMEM : 1;
      } else if (strcmp(inBase->definition, column.definition) != 0) {
        run.definitionsDiffer = 1;
      }
    }
  } else {
    rc = walkColumns(a, o, t, &run);
  }

  if (rc == SQLITE_OK) {
    int32_t oursDrops = 0;
    int32_t theirsDrops = 0;
    int32_t firstOneSided = -1;
    for (int32_t k = 0; k < a.count; k++) {
      const bool oursHas = o.has(a.items[k].name);
      const bool theirsHas = t.has(a.items[k].name);
      if (!oursHas && !columnRenamedAt(o.items, o.count, a.items, a.count, k, t.items, t.count)) oursDrops++;
      if (!theirsHas && !columnRenamedAt(t.items, t.count, a.items, a.count, k, o.items, o.count)) theirsDrops++;
      if (firstOneSided < 0 && oursHas != theirsHas) firstOneSided = k;
    }
    // Catches a new name that is a rename on one reading and an addition on the other. With
    // ancestor (a INT, b INT), ours (a INT, x INT) and theirs (a INT, b INT, x INT), b counts as
    // dropped by ours, 1 against 0, and theirs plainly added x, so the merge is refused.
    if (oursDrops != theirsDrops && firstOneSided >= 0) {
      for (int32_t j = 0; j < o.count; j++) {
        const char* name = o.items[j].name;
        if (a.has(name) || !t.has(name)) continue;
        if (columnPlainlyAdded(o.items, o.count, a.items, a.count, name) ||
            columnPlainlyAdded(t.items, t.count, a.items, a.count, name)) {
          run.message = conflict("column '%s' dropped on one branch while both branches add column '%s'",
                                 a.items[firstOneSided].name, name);
          rc = run.message == nullptr ? SQLITE_NOMEM : 1;
          break;
        }
      }
    }
  }

  TextList droppedList;
  TextList renameList;
  // Lists what to replay on the base: ancestor columns it still has and the other side lost.
  // Renames are worked out only when drops are asked for too.
  if (rc == SQLITE_OK && dropped != nullptr) {
    const Columns& base = run.baseSide == 2 ? t : o;
    const Columns& other = run.baseSide == 2 ? o : t;
    for (int32_t k = 0; k < a.count && rc == SQLITE_OK; k++) {
      if (!base.has(a.items[k].name) || other.has(a.items[k].name)) continue;
      if (columnRenamedAt(other.items, other.count, a.items, a.count, k, base.items, base.count)) {
        // A rename the caller did not ask for is skipped and must not fall through to the drops,
        // which would lose the column's values.
        if (renames == nullptr) continue;
        rc = renameList.pushCopy(a.items[k].name);
        // Each rename adds two texts, the old name and then the new one, so renameCount is twice
        // the number of renames.
        if (rc == SQLITE_OK) rc = renameList.push(schemaColumnWrittenName(other.items[k].definition));
      } else {
        rc = droppedList.pushCopy(a.items[k].name);
      }
    }
  }

  // Ownership of the message moves to the caller. Clearing the pointer keeps the free below from
  // releasing it.
  if (rc == 1 && message != nullptr) {
    *message = run.message;
    run.message = nullptr;
  }
  sqlite3_free(run.message);
  // On failure the lists are freed by their destructors, and the out parameters keep the null and
  // 0 set at the start.
  if (rc != SQLITE_OK) return rc;
  run.added.handOut(added, addedCount);
  if (dropped != nullptr) droppedList.handOut(dropped, droppedCount);
  if (renames != nullptr && dropped != nullptr) renameList.handOut(renames, renameCount);
  *baseSide = run.baseSide;
  *definitionsDiffer = run.definitionsDiffer;
  return SQLITE_OK;
}

// On success the new action takes over the three arrays, while the table name is copied. On
// failure the caller still owns the arrays, and the action count is unchanged.
int recordSchemaColumnChanges(SchemaMergeAction** actions, int32_t* actionCount, const char* table, char** added,
                              int32_t addedCount, char** dropped, int32_t droppedCount, char** renames,
                              int32_t renameCount) {
  char* name = sqlite3_mprintf("%s", table == nullptr ? "" : table);
  auto* grown = name == nullptr ? nullptr
                                : static_cast<SchemaMergeAction*>(sqlite3_realloc64(
                                      *actions, sizeof(SchemaMergeAction) * static_cast<uint64_t>(*actionCount + 1)));
  if (grown == nullptr) {
    sqlite3_free(name);
    return SQLITE_NOMEM;
  }
  *actions = grown;
  grown[(*actionCount)++] =
      SchemaMergeAction{name, added, addedCount, dropped, droppedCount, renames, renameCount, nullptr};
  return SQLITE_OK;
}

int recordSchemaAddColumns(SchemaMergeAction** actions, int32_t* actionCount, const char* table, char** added,
                           int32_t addedCount) {
  return recordSchemaColumnChanges(actions, actionCount, table, added, addedCount, nullptr, 0, nullptr, 0);
}

namespace {

// The side's table entry: by the given name when it is a table, else by ours' table number.
const VaskmereSchemaEntry* pairedEntry(VaskmereSchemaEntry* entries, int32_t count, const char* table,
                                       const VaskmereSchemaEntry* oursEntry) {
  // The name is tried first, then the root number, so a table that has another name on this side
  // is still found. With no entry in ours, or a root number of 0, the name alone decides.
  VaskmereSchemaEntry* named = findSchemaEntry(entries, count, table);
  if (oursEntry == nullptr || oursEntry->rootpage == 0) return named;
  if (named != nullptr && named->type != nullptr && strcmp(named->type, "table") == 0) return named;
  const VaskmereSchemaEntry* numbered = nullptr;
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].rootpage != oursEntry->rootpage) continue;
    if (entries[i].type != nullptr && strcmp(entries[i].type, "table") == 0) return &entries[i];
    // Remembers the first entry of another type with that number, used only if no table has it.
    if (numbered == nullptr) numbered = &entries[i];
  }
  return numbered;
}

// Holds the ancestor's, ours' and theirs' entries at indexes 0, 1 and 2. Entries found in these
// lists are borrowed and must not be used after the object is gone.
struct SchemaLists {
  VaskmereSchemaEntry* entries[3] = {};
  int32_t counts[3] = {};
  ~SchemaLists() {
    for (int i = 0; i < 3; i++) freeSchemaEntries(entries[i], counts[i]);
  }
};

}  // namespace

int tryResolveSchemaDivergence(sqlite3* db, const char* table, const ProllyHash* anc, const ProllyHash* ours,
                               const ProllyHash* theirs, SchemaMergeAction** actions, int32_t* actionCount,
                               int* columnsMerged, int* baseSide, char** message) {
  *columnsMerged = 0;
  *baseSide = 0;
  if (message != nullptr) *message = nullptr;
  const char* detail = nullptr;
  char* mergeMessage = nullptr;
  char** added = nullptr;
  char** dropped = nullptr;
  char** renames = nullptr;
  int32_t addedCount = 0;
  int32_t droppedCount = 0;
  int32_t renameCount = 0;
  int side = 0;
  int differ = 0;
  int rc = SQLITE_OK;
  {
    SchemaLists lists;
    const ProllyHash* hashes[3] = {anc, ours, theirs};
    for (int i = 0; i < 3; i++) {
      // A failed load is treated as an empty schema. The table is then not found, and the merge is
      // refused below with a message instead of the load's error code.
      if (loadSchemaFromCatalog(db, hashes[i], &lists.entries[i], &lists.counts[i]) != SQLITE_OK) {
        lists.entries[i] = nullptr;
        lists.counts[i] = 0;
      }
    }
    const VaskmereSchemaEntry* oursEntry = findSchemaEntry(lists.entries[1], lists.counts[1], table);
    const VaskmereSchemaEntry* ancEntry = pairedEntry(lists.entries[0], lists.counts[0], table, oursEntry);
    const VaskmereSchemaEntry* theirsEntry = pairedEntry(lists.entries[2], lists.counts[2], table, oursEntry);
    if (oursEntry == nullptr || ancEntry == nullptr || theirsEntry == nullptr || oursEntry->sql == nullptr ||
        ancEntry->sql == nullptr || theirsEntry->sql == nullptr) {
      detail = "cannot load schemas for merge";
      rc = 1;
    } else {
      rc = trySchemaColumnMerge(ancEntry->sql, oursEntry->sql, theirsEntry->sql, &added, &addedCount, &dropped,
                                &droppedCount, &renames, &renameCount, &side, &differ, &mergeMessage);
      detail = mergeMessage;
    }
  }
  // Any failure up to here, running out of memory included, is returned as 1. The detail is either
  // a literal or mergeMessage, so it is still valid after the schema lists were freed.
  if (rc != SQLITE_OK) {
    if (message != nullptr) {
      const char* name = table == nullptr ? "(unknown)" : table;
      *message = detail != nullptr ? sqlite3_mprintf("schema conflict on table '%s' \xE2\x80\x94 %s", name, detail)
                                   : sqlite3_mprintf("schema conflict on table '%s'", name);
    }
    sqlite3_free(mergeMessage);
    return 1;
  }
  const bool changed = addedCount > 0 || droppedCount > 0 || renameCount > 0;
  // With a chosen base an action is recorded even if all lists are empty, and columnsMerged stays
  // 0. Once recorded, the action owns the arrays. Without an action list, or after a failed
  // record, they are freed here.
  if (side != 0) {
    if (actions != nullptr) {
      rc = recordSchemaColumnChanges(actions, actionCount, table, added, addedCount, dropped, droppedCount, renames,
                                     renameCount);
    }
    if (actions == nullptr || rc != SQLITE_OK) {
      freeTextArray(added, addedCount);
      freeTextArray(dropped, droppedCount);
      freeTextArray(renames, renameCount);
    }
    if (rc == SQLITE_OK) *baseSide = side;
    return rc;
  }
  // When both sides added equivalent columns with different text and nothing else is to be added,
  // an action without columns still enters the table in the list.
  if (actions != nullptr && addedCount == 0 && differ) rc = recordSchemaAddColumns(actions, actionCount, table, nullptr, 0);
  if (rc == SQLITE_OK && changed) {
    if (actions != nullptr) {
      rc = recordSchemaColumnChanges(actions, actionCount, table, added, addedCount, dropped, droppedCount, renames,
                                     renameCount);
      // The action owns the arrays now, so the pointers are cleared to turn the frees below into
      // no-ops.
      if (rc == SQLITE_OK) added = dropped = renames = nullptr;
    }
    // Also set when no action list was passed, so a caller can learn that the columns would merge
    // without recording anything.
    if (rc == SQLITE_OK) *columnsMerged = 1;
  }
  freeTextArray(added, added == nullptr ? 0 : addedCount);
  freeTextArray(dropped, dropped == nullptr ? 0 : droppedCount);
  freeTextArray(renames, renames == nullptr ? 0 : renameCount);
  return rc;
}

// Runs the merge only for its message and discards the lists. A conflict returns 0 with the
// message set, so callers must look at the message to see it. Other errors are passed through, and
// a null text gives 0 with no message.
int vaskmereTableSchemaConflictDetail(const char* anc, const char* ours, const char* theirs, char** message) {
  *message = nullptr;
  if (anc == nullptr || ours == nullptr || theirs == nullptr) return SQLITE_OK;
  char** added = nullptr;
  int32_t addedCount = 0;
  int side = 0;
  int differ = 0;
  const int rc = trySchemaColumnMerge(anc, ours, theirs, &added, &addedCount, nullptr, nullptr, nullptr, nullptr,
                                      &side, &differ, message);
  freeTextArray(added, addedCount);
  return rc == 1 ? SQLITE_OK : rc;
}
