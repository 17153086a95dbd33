// Two connections increment one counter by reading it in a transaction and writing back what they
// read plus one, while the other commits in between at random: a transaction whose read went stale
// must be refused when it starts to write (SQLITE_BUSY_SNAPSHOT, as stock SQLite answers in WAL
// mode), so that no increment is lost. On the versioned file the reader may also run, between its
// read and its write, a version-control command that brings the store up to date with the file;
// that must not turn the stale read into a write. Every step runs on a versioned file and, through
// the reference library, on a stock file; result codes and values must agree. Seeds are fixed
// (PALLIMER_DIFFERENTIAL_SEEDS runs more of them, see differential_seeds.h).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "differential_seeds.h"
#include "sql_connection.h"

namespace {

using versioned::kSqliteOk;
using versioned::ScratchDir;
using versioned::SqlConnection;

constexpr int kRounds = 60;

// Commands that refresh the store from the file and leave the caller's transaction open, each with
// a name made unique by the round.
const std::array<const char*, 2> kRefreshingCommands = {"SELECT vask_tag('t%d')",
                                                        "SELECT vask_remote('add', 'r%d', 'file:///elsewhere')"};

std::string withRound(const char* pattern, int round) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, round);
  return text;
}

// Two connections to one file.
struct CounterFile {
  CounterFile(const sqllogic::Backend& backend, const std::filesystem::path& path) {
    for (auto& connection : connections) {
      connection = std::make_unique<SqlConnection>(backend, path);
      // A stock file lets a reader and a writer work side by side only in WAL mode.
      if (backend.name == "reference") connection->exec("PRAGMA journal_mode=WAL");
    }
  }
  std::array<std::unique_ptr<SqlConnection>, 2> connections;
};

class ReadModifyWrite : public ::testing::TestWithParam<unsigned> {};

TEST_P(ReadModifyWrite, NoIncrementIsLost) {
  const unsigned seed = GetParam();
  SKIP_UNLESS_AVAILABLE(sqllogic::engineVersionedBackend());
  ScratchDir dir("read-modify-write");
  CounterFile tested(sqllogic::engineVersionedBackend(), dir.path() / "tested.db");
  CounterFile reference(sqllogic::referenceBackend(), dir.path() / "reference.db");
  for (CounterFile* file : {&tested, &reference}) {
    ASSERT_EQ(file->connections[0]->exec("CREATE TABLE counter(n INTEGER); INSERT INTO counter VALUES(0)"), kSqliteOk)
        << file->connections[0]->error();
  }
  std::mt19937 random(seed);
  int committed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int reader = static_cast<int>(random() % 2);
    const bool otherCommits = random() % 2 == 0;
    const bool refresh = random() % 2 == 0;
    const std::string command = withRound(kRefreshingCommands[random() % kRefreshingCommands.size()], round);
    const std::string where = "seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                              (otherCommits ? ", the other commits" : "") + (refresh ? ", " + command : "");
    SqlConnection& testedReader = *tested.connections[reader];
    SqlConnection& referenceReader = *reference.connections[reader];

    ASSERT_EQ(testedReader.exec("BEGIN"), kSqliteOk) << where;
    ASSERT_EQ(referenceReader.exec("BEGIN"), kSqliteOk) << where;
    const std::vector<std::string> read = referenceReader.rows("SELECT n FROM counter");
    ASSERT_EQ(testedReader.rows("SELECT n FROM counter"), read) << where;
    if (otherCommits) {
      for (CounterFile* file : {&tested, &reference}) {
        SqlConnection& other = *file->connections[1 - reader];
        ASSERT_EQ(other.exec("BEGIN; UPDATE counter SET n = n + 1; COMMIT"), kSqliteOk)
            << where << ": " << other.error();
      }
      ++committed;
    }
    if (refresh) {
      ASSERT_EQ(testedReader.exec(command), kSqliteOk) << where << ": " << testedReader.error();
    }
    const std::string write = "UPDATE counter SET n = " + read.at(0) + " + 1";
    const int referenceRc = referenceReader.exec(write);
    ASSERT_EQ(testedReader.exec(write), referenceRc) << where << ": " << testedReader.error();
    const char* ending = referenceRc == kSqliteOk ? "COMMIT" : "ROLLBACK";
    ASSERT_EQ(testedReader.exec(ending), kSqliteOk) << where << ": " << testedReader.error();
    ASSERT_EQ(referenceReader.exec(ending), kSqliteOk) << where;
    if (referenceRc == kSqliteOk) ++committed;
  }
  const std::vector<std::string> expected{std::to_string(committed)};
  EXPECT_EQ(reference.connections[0]->rows("SELECT n FROM counter"), expected);
  EXPECT_EQ(tested.connections[0]->rows("SELECT n FROM counter"), expected);
  EXPECT_EQ(tested.connections[1]->rows("SELECT n FROM counter"), expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReadModifyWrite, ::testing::ValuesIn(versioned::differentialSeeds({1u, 2u, 3u, 4u})),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
