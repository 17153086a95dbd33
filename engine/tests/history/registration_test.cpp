// Which vask_history_, vask_diff_ and vask_at_ names a connection knows, and when.
#include <gtest/gtest.h>

#include "history_fixture.h"

namespace {

using RegistrationTest = HistoryFile;

TEST_F(RegistrationTest, CommittedTablesAnswerAtOnceUncommittedOnesDoNot) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_t"), "no such table: vask_history_t");
  db->exec("INSERT INTO t VALUES (1, 'a')");
  commitAll("one", 1);
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t"), "1");
  db->exec("CREATE TABLE u(id INTEGER PRIMARY KEY)");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_u"), "no such table: vask_history_u");
}

}  // namespace
