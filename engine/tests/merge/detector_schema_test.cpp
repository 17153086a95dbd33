// What the constraint detectors keep of the schema for a connection: a later run answers from it
// only while the schema is the one it was read from. Each case runs a detection that keeps the
// reads of a schema without constraints, changes the schema so that a changed row now breaks a
// CHECK, and expects the next detection to find that row.
#include <ostream>
#include <string>

#include "merge/detector_schema.h"
#include "merge/verify_constraints.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

constexpr const char* kChecked = "CREATE TABLE t(id INTEGER PRIMARY KEY, v INT CHECK (v > 0), pid INT)";

class DetectorSchemaKept : public ::testing::Test {
 public:
  void SetUp() override {
    db = std::make_unique<SqlDb>(path);
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INT, pid INT); INSERT INTO t VALUES (1, 1, 1), (2, 2, 1);"
             "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('checked')");
    ancestor = db->workingCatalog();
  }
  // Detection as a merge runs it, nothing stored; the number of violations found.
  int32_t detect(const SqlDb& on) const {
    int32_t total = -1;
    EXPECT_EQ(vaskmereDetectConstraintViolationsFiltered(on.get(), &ancestor, nullptr, 0, 0, &total), SQLITE_OK);
    return total;
  }
  // Branch "checked" gets the CHECK and the row that breaks it, committed; main keeps the plain
  // table and the same row, uncommitted.
  void prepareCheckedBranch() const {
    db->exec("SELECT vask_checkout('checked')");
    db->redefine("t", kChecked);
    db->exec("PRAGMA ignore_check_constraints=1; UPDATE t SET v = -1 WHERE id = 2; PRAGMA ignore_check_constraints=0;"
             "SELECT vask_commit('-Am', 'checked')");
    db->exec("SELECT vask_checkout('main')");
  }

  TempFolder folder;
  std::string path = folder.file("kept.db");
  std::unique_ptr<SqlDb> db;
  ProllyHash ancestor{};
};

struct SchemaChange {
  const char* name;
  void (*before)(DetectorSchemaKept& f);  // before the first run
  void (*change)(DetectorSchemaKept& f);  // between the runs
};

void PrintTo(const SchemaChange& change, std::ostream* out) { *out << change.name; }

class SchemaChanges : public DetectorSchemaKept, public ::testing::WithParamInterface<SchemaChange> {};

TEST_P(SchemaChanges, ARunAfterTheChangeReadsTheNewSchema) {
  GetParam().before(*this);
  db->exec("UPDATE t SET v = -1 WHERE id = 2");
  EXPECT_EQ(detect(*db), 0);
  GetParam().change(*this);
  EXPECT_EQ(detect(*db), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SchemaChanges,
    ::testing::Values(
        SchemaChange{"OnTheConnection", [](DetectorSchemaKept&) {},
                     [](DetectorSchemaKept& f) { f.db->redefine("t", kChecked); }},
        SchemaChange{"CheckoutOfABranch", [](DetectorSchemaKept& f) { f.prepareCheckedBranch(); },
                     [](DetectorSchemaKept& f) { f.db->exec("SELECT vask_reset('--hard'); SELECT vask_checkout('checked')"); }},
        SchemaChange{"HardResetToACommit", [](DetectorSchemaKept& f) { f.prepareCheckedBranch(); },
                     [](DetectorSchemaKept& f) { f.db->exec("SELECT vask_reset('--hard', 'checked')"); }},
        SchemaChange{"AnotherConnectionsCommit", [](DetectorSchemaKept&) {},
                     [](DetectorSchemaKept& f) {
                       SqlDb other(f.path);
                       other.redefine("t", kChecked);
                     }}),
    [](const ::testing::TestParamInfo<SchemaChange>& info) { return std::string(info.param.name); });

// Runs with the schema unchanged answer from the kept reads; the count of violations stays.
TEST_F(DetectorSchemaKept, RunsOnAnUnchangedSchemaShareTheKeptReads) {
  db->redefine("t", kChecked);
  db->exec("PRAGMA ignore_check_constraints=1; UPDATE t SET v = -1 WHERE id = 2");
  int rc = SQLITE_OK;
  const std::shared_ptr<DetectorSchema> first = connectionDetectorSchema(db->get(), &rc);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(detect(*db), 1);
  EXPECT_EQ(detect(*db), 1);
  EXPECT_EQ(connectionDetectorSchema(db->get(), &rc), first);
  db->exec("CREATE TABLE u(x)");
  EXPECT_NE(connectionDetectorSchema(db->get(), &rc), first);
}

}  // namespace
