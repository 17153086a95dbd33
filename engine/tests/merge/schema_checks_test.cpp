/*
 * Runs the merge's schema checks and its rename-over-drop lookup against real databases. A test
 * builds the ancestor with base(), then changes it with sides(), whose first SQL is ours and
 * second theirs; both calls come before check() or oldNameOf(), since those read the three catalog
 * hashes the fixture holds. The two helpers load catalogs and schema rows from these hashes, call
 * one function under test and turn its result into a string to compare.
 */
#include <memory>
#include <string>

#include "merge/schema_checks.h"
#include "merge/schema_lookup.h"
#include "merge_fixture.h"

namespace {

// One stored catalog's schema rows, freed with the object.
struct LoadedSchema {
  LoadedSchema(sqlite3* db, const ProllyHash& hash) {
    // The member initializers have run by now, so the destructor sees null and 0 if a load fails
    // without writing. This is EXPECT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    EXPECT_EQ(loadSchemaFromCatalog(db, &hash, &entries, &count), SQLITE_OK);
  }
  // Two copies would free the same rows twice, so keep each object as a local and do not copy it.
  ~LoadedSchema() { freeSchemaEntries(entries, count); }
  VaskmereSchemaEntry* entries = nullptr;
  int32_t count = 0;
};

class SchemaChecks : public MergeFixture {
 protected:
  // The message of the check's refusal, "" when it lets the merge go on, or "rc=N" for an error.
  std::string check(int (*run)(MergePass1Context*), bool fullMerge = true) {
    // These locals own every array that the sides and the context point to, so they must outlive
    // the run and the freeing of the sides.
    const LoadedCatalog anc(db->get(), ancestor);
    const LoadedCatalog o(db->get(), ours);
    const LoadedCatalog t(db->get(), theirs);
    const LoadedSchema ancSchema(db->get(), ancestor);
    const LoadedSchema oSchema(db->get(), ours);
    const LoadedSchema tSchema(db->get(), theirs);
    // The first pass hands its checks the sides indexed by name, as the catalog merge builds them.
    MergeSides sides{};
    // Arguments go ancestor, ours, theirs: first the three schema row arrays, then the three
    // catalogs.
    EXPECT_EQ(mergeSidesInit(&sides, ancSchema.entries, ancSchema.count, oSchema.entries, oSchema.count,
                             tSchema.entries, tSchema.count, anc.entries, anc.count, o.entries, o.count, t.entries,
                             t.count),
              SQLITE_OK);
    char* message = nullptr;
    MergePass1Context ctx{};
    ctx.db = db->get();
    ctx.ancestorCatalog = anc.entries;
    ctx.ancestorCount = anc.count;
    ctx.oursCatalog = o.entries;
    ctx.oursCount = o.count;
    ctx.theirsCatalog = t.entries;
    ctx.theirsCount = t.count;
    ctx.ancestorSchema = ancSchema.entries;
    ctx.ancestorSchemaCount = ancSchema.count;
    ctx.oursSchema = oSchema.entries;
    ctx.oursSchemaCount = oSchema.count;
    ctx.theirsSchema = tSchema.entries;
    ctx.theirsSchemaCount = tSchema.count;
    ctx.errorMessage = &message;
    // 1 stands for a merge of two branches, 0 for applying a commit; several checks refuse less,
    // or word the refusal differently, with 0.
    ctx.fullMerge = fullMerge ? 1 : 0;
    ctx.sides = &sides;
    const int rc = run(&ctx);
    mergeSidesFree(&sides);
    // The text is copied before sqlite3_free releases it. Only code 1 with a message counts as a
    // refusal; code 1 without one becomes "rc=1", so a bare error cannot pass as a refusal.
    std::string result = rc == 1 && message != nullptr ? message : rc == SQLITE_OK ? "" : "rc=" + std::to_string(rc);
    sqlite3_free(message);
    return result;
  }
};

constexpr const char* kTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, x INT);"
                               "INSERT INTO t VALUES (1, 1, 'b1', 10), (2, 2, 'b2', 20);";

TEST_F(SchemaChecks, NewIndexOverAColumnTheOtherSideRenamed) {
  base(kTable);
  // Ours' index text still says b, a name that no longer exists once theirs' rename to c is taken.
  sides("CREATE INDEX i ON t(b);", "ALTER TABLE t RENAME COLUMN b TO c;");
  EXPECT_EQ(check(mergePass1CheckIndexOverRenamedColumn),
            "cannot merge: index 'i' covers column 'b' of table 't', which the other branch renamed; drop or "
            "recreate the index, then merge");
}

TEST_F(SchemaChecks, NewIndexOverAnUntouchedColumnGoesOn) {
  base(kTable);
  sides("ALTER TABLE t RENAME COLUMN b TO c;", "CREATE INDEX i ON t(x);");
  EXPECT_EQ(check(mergePass1CheckIndexOverRenamedColumn), "");
}

TEST_F(SchemaChecks, NewTriggerOnATableTheOtherSideRenamed) {
  base(kTable);
  // The trigger's body never mentions t, so its ON table alone has to cause the refusal.
  sides("CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END;", "ALTER TABLE t RENAME TO u;");
  EXPECT_EQ(check(mergePass1CheckTriggerOverRenamedTable),
            "cannot merge: trigger 'g' runs on table 't', which the other branch renamed; drop or recreate the "
            "trigger, then merge");
}

TEST_F(SchemaChecks, DroppedColumnWhoseValueTheOtherSideChanged) {
  base(kTable);
  // Ours changes x from 10 to 11 in row 1 while theirs drops x, so taking the drop would lose the
  // 11. Both modes refuse, each with its own wording.
  sides("UPDATE t SET x = 11 WHERE id = 1;", "ALTER TABLE t DROP COLUMN x;");
  EXPECT_EQ(check(mergePass1CheckRowEditOfDroppedColumn),
            "cannot merge: column 'x' of table 't' was dropped on one branch and its value changed on the other; "
            "drop the column on both branches, or revert the change, then merge");
  EXPECT_EQ(check(mergePass1CheckRowEditOfDroppedColumn, false),
            "cannot apply: column 'x' of table 't' would be dropped, discarding a changed value");
}

TEST_F(SchemaChecks, DroppedColumnChecksAndTheirLimits) {
  base(kTable);
  // A change to NULL counts for a merge, not when a commit is applied.
  sides("UPDATE t SET x = NULL WHERE id = 1;", "ALTER TABLE t DROP COLUMN x;");
  EXPECT_NE(check(mergePass1CheckRowEditOfDroppedColumn), "");
  EXPECT_EQ(check(mergePass1CheckRowEditOfDroppedColumn, false), "");
}

TEST_F(SchemaChecks, OursDropWithTheirEditIsRefusedOnlyForAMerge) {
  base(kTable);
  // The roles are swapped here: with ours dropping the column, applying theirs' edit goes on and
  // only a merge stops.
  sides("ALTER TABLE t DROP COLUMN x;", "UPDATE t SET x = 11 WHERE id = 1;");
  EXPECT_NE(check(mergePass1CheckRowEditOfDroppedColumn), "");
  EXPECT_EQ(check(mergePass1CheckRowEditOfDroppedColumn, false), "");
}

TEST_F(SchemaChecks, RenamedInPlaceIsNoDrop) {
  base(kTable);
  // The name x is gone from theirs, yet y has its place and type, so the 11 still has a column to
  // go to.
  sides("UPDATE t SET x = 11 WHERE id = 1;", "ALTER TABLE t RENAME COLUMN x TO y;");
  EXPECT_EQ(check(mergePass1CheckRowEditOfDroppedColumn), "");
}

TEST_F(SchemaChecks, NewIndexWithTheKeyOfAnExistingOne) {
  // The key is written A,B here and a, b in the new index, so the match has to ignore case.
  base(std::string(kTable) + "CREATE INDEX k ON t(A,B);");
  sides("CREATE INDEX j ON t(a, b);", "");
  EXPECT_EQ(check(mergePass1CheckDuplicateIndexColumns),
            "cannot merge: indexes 'j' and 'k' cover the same columns of table 't'; drop one of them, then merge");
  EXPECT_EQ(check(mergePass1CheckDuplicateIndexColumns, false), "");
}

TEST_F(SchemaChecks, IndexesOverOtherKeysAreNoDuplicates) {
  base(std::string(kTable) + "CREATE INDEX k ON t(a, b);");
  // Each new key differs from k's (a, b) in one way: j1 is only its first column, j2 reverses the
  // order and j3 adds a collation to a.
  sides("CREATE INDEX j1 ON t(a); CREATE INDEX j2 ON t(b, a);", "CREATE INDEX j3 ON t(a COLLATE NOCASE, b);");
  EXPECT_EQ(check(mergePass1CheckDuplicateIndexColumns), "");
}

TEST_F(SchemaChecks, DependentOverAColumnRenamedWhileTheOtherSideRenamedAnother) {
  base(kTable);
  // Each side renames a different column in place; the column merge takes theirs' text (theirs'
  // rename comes first), so ours' rename would be replayed under ours' new index.
  sides("ALTER TABLE t RENAME COLUMN b TO bee; CREATE INDEX i ON t(bee);", "ALTER TABLE t RENAME COLUMN a TO aa;");
  // The message names the column b, its ancestor name, although the index itself says bee.
  EXPECT_EQ(check(mergePass1CheckDependentOverDualRename),
            "cannot merge: index 'i' covers column 'b' of table 't', which one branch renamed while the other "
            "renamed another column of the same table; rename on one branch only, or drop the index, then merge");
}

TEST_F(SchemaChecks, DependentOverAColumnRenamedOnOneSideOnlyGoesOn) {
  base(kTable);
  sides("ALTER TABLE t RENAME COLUMN b TO bee; CREATE INDEX i ON t(bee);", "INSERT INTO t VALUES (3, 3, 'b3', 30);");
  EXPECT_EQ(check(mergePass1CheckDependentOverDualRename), "");
}

}  // namespace

namespace {

// Asks whether a table that ours renamed is one that theirs dropped. A merge must tell this from a
// new table beside an unrelated drop.
class RenameOverDrop : public MergeFixture {
 protected:
  // Whether ours' entry `name` is a rename of a table theirs dropped, with the old name.
  std::string oldNameOf(const std::string& name) {
    const LoadedCatalog anc(db->get(), ancestor);
    const LoadedCatalog o(db->get(), ours);
    const LoadedCatalog t(db->get(), theirs);
    const LoadedSchema ancSchema(db->get(), ancestor);
    const LoadedSchema oSchema(db->get(), ours);
    const char* oldName = nullptr;
    // The side that dropped the table comes before the side that renamed it, so theirs' catalog
    // precedes ours'. Schema rows are passed only for the ancestor and ours.
    const int yes = mergeTableRenameOtherDrop(anc.entries, anc.count, t.entries, t.count, o.entries, o.count,
                                              ancSchema.entries, ancSchema.count, oSchema.entries, oSchema.count,
                                              o.named(name), &oldName);
    // The old name is read only after a yes, and copied before the loaded rows are freed at
    // return.
    return yes ? std::string(oldName) : std::string("no");
  }
};

TEST_F(RenameOverDrop, RenamedOnOneSideDroppedOnTheOther) {
  base(kTable);
  sides("ALTER TABLE t RENAME TO u;", "DROP TABLE t;");
  EXPECT_EQ(oldNameOf("u"), "t");
}

TEST_F(RenameOverDrop, RenamedWithItsRowsChangedIsNotFoundByItsRoot) {
  base(kTable);
  // The update sets a to 5 in both rows, so u's content no longer matches the ancestor's t and
  // nothing else links the two.
  sides("ALTER TABLE t RENAME TO u; UPDATE u SET a = 5;", "DROP TABLE t;");
  EXPECT_EQ(oldNameOf("u"), "no");
}

TEST_F(RenameOverDrop, AnIndexCarriesTheRenameWhenTheRowsChanged) {
  base(std::string(kTable) + "CREATE INDEX k ON t(a);");
  // Index k keeps its name and now belongs to u, which ties u to t. Its keys changed too, from 1
  // and 2 to 5, so unchanged index content cannot be the link.
  sides("ALTER TABLE t RENAME TO u; UPDATE u SET a = 5;", "DROP TABLE t;");
  EXPECT_EQ(oldNameOf("u"), "t");
}

TEST_F(RenameOverDrop, TheOldNameStillPresentIsNoRenameOverDrop) {
  base(kTable);
  sides("ALTER TABLE t RENAME TO u;", "");
  EXPECT_EQ(oldNameOf("u"), "no");
}

}  // namespace
