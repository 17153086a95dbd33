// Child processes merging into a library, or importing into one, are killed (SIGKILL) at each
// durable step (through the step probe) and at random moments. Afterwards the library opens, its
// integrity check passes, its rows are one of the states the operation may leave, and a rerun
// brings every note of both sides. A few rounds in CI; PALLIMER_NOTE_MERGE_KILL_ROUNDS sets more
// random rounds by hand.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_sync/note_merge/note_merge_step_probe.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kNotes = 60;

int randomRounds() {
  const char* text = std::getenv("PALLIMER_NOTE_MERGE_KILL_ROUNDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 3;
}

std::string killStep;
void killAtStep(std::string_view step) {
  if (step == killStep) raise(SIGKILL);
}

// Runs the work in a child process that dies at the named step (none: runs to the end); returns
// the child's pid once it has started.
pid_t startChild(const std::string& step, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    killStep = step;
    noteMergeStepProbe = killAtStep;
    try {
      work();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  return pid;
}

// 0: exited cleanly; -1: killed.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

Rows rowsOf(const std::string& path) {
  NoteDatabase database(path);
  EXPECT_EQ(database.db().query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  return noteRows(database.db());
}

std::set<std::string> idsOf(const Rows& rows) {
  std::set<std::string> ids;
  for (const auto& row : rows) ids.insert(*row[0]);
  return ids;
}

class NoteMergeKillTest : public ::testing::Test {
 protected:
  // Ours and theirs share kNotes notes; each then edits a third, a sixth on both sides (conflicts),
  // adds a note of its own, and ours keeps one edit uncommitted.
  void diverge() {
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    {
      NoteDatabase base(ours);
      std::vector<Values> rows;
      for (int n = 1; n <= kNotes; ++n) rows.push_back(noteRow(n, "base " + std::to_string(n), kBaseTime));
      putRows(base.db(), rows);
      commitAll(base.db(), "Base");
    }
    copyLibrary(ours, theirs);
    {
      NoteDatabase database(ours);
      std::vector<Values> rows;
      for (int n = 1; n <= kNotes / 3; ++n) rows.push_back(noteRow(n, "ours " + std::to_string(n), kLater));
      rows.push_back(noteRow(kNotes + 1, "only ours", kLater));
      putRows(database.db(), rows);
      commitAll(database.db(), "Ours");
      putRows(database.db(), {noteRow(kNotes, "ours unsaved", kLater)});
    }
    {
      NoteDatabase database(theirs);
      std::vector<Values> rows;
      for (int n = kNotes / 6; n <= kNotes / 2; ++n) rows.push_back(noteRow(n, "theirs " + std::to_string(n), kEarlier));
      rows.push_back(noteRow(kNotes + 2, "only theirs", kEarlier));
      putRows(database.db(), rows);
      commitAll(database.db(), "Theirs");
    }
  }
  // The rows before and after an undisturbed merge.
  std::pair<Rows, Rows> mergeOutcomes() {
    diverge();
    const Rows before = rowsOf(ours);
    {
      NoteDatabase database(ours);
      pullTheirs(database.db());
    }
    const Rows after = rowsOf(ours);
    diverge();
    return {before, after};
  }
  void expectRerunKeepsEveryNote(const Rows& after) {
    NoteDatabase database(ours);
    pullTheirs(database.db());
    EXPECT_EQ(noteRows(database.db()), after);
  }

  LibraryFolder folder;
  std::string ours = folder.path("ours.vaskmere");
  std::string theirs = folder.path("theirs.vaskmere");
};

TEST_F(NoteMergeKillTest, AMergeKilledAtEachStepLeavesTheBeforeOrTheAfterRows) {
  const auto [before, after] = mergeOutcomes();
  ASSERT_NE(before, after);
  for (const std::string step : {"checkpoint committed", "conflicts resolved", "merge committed"}) {
    SCOPED_TRACE(step);
    diverge();
    const pid_t child = startChild(step, [&] {
      NoteDatabase database(ours);
      pullTheirs(database.db());
    });
    ASSERT_EQ(waitFor(child), -1);
    const Rows rows = rowsOf(ours);
    EXPECT_TRUE(rows == before || rows == after);
    EXPECT_EQ(rows == after, step == std::string("merge committed"));
    expectRerunKeepsEveryNote(after);
  }
}

TEST_F(NoteMergeKillTest, AMergeKilledAtARandomMomentLeavesTheBeforeOrTheAfterRows) {
  const auto [before, after] = mergeOutcomes();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waitFor(startChild("", [&] {
              NoteDatabase database(ours);
              pullTheirs(database.db());
            })),
            0);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> moment(0, length.count());
  for (int round = 0; round < randomRounds(); ++round) {
    diverge();
    const std::chrono::microseconds delay(moment(random));
    SCOPED_TRACE(delay.count());
    const pid_t child = startChild("", [&] {
      NoteDatabase database(ours);
      pullTheirs(database.db());
    });
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    waitFor(child);
    const Rows rows = rowsOf(ours);
    EXPECT_TRUE(rows == before || rows == after);
    expectRerunKeepsEveryNote(after);
  }
}

TEST_F(NoteMergeKillTest, AnImportKilledAtEachCommitKeepsACommittedState) {
  // The target is theirs; ours (committed) is the source: notes the target wrote later need the
  // second commit.
  diverge();
  {
    NoteDatabase database(ours);
    commitAll(database.db(), "Unsaved");
  }
  const std::string target = folder.path("target.vaskmere");
  const auto fresh = [&] {
    std::filesystem::remove(target);
    std::filesystem::copy_file(theirs, target);
  };
  fresh();
  const Rows before = rowsOf(target);
  AccountNoteImport::importNotes(ours, target);
  const Rows after = rowsOf(target);
  std::set<std::string> everyNote = idsOf(before);
  for (const auto& id : idsOf(rowsOf(ours))) everyNote.insert(id);
  for (const std::string step : {"import committed", "resolution committed"}) {
    SCOPED_TRACE(step);
    fresh();
    ASSERT_EQ(waitFor(startChild(step, [&] { AccountNoteImport::importNotes(ours, target); })), -1);
    const Rows rows = rowsOf(target);
    EXPECT_NE(rows, before);
    if (step == std::string("resolution committed")) {
      EXPECT_EQ(rows, after);
    }
    AccountNoteImport::importNotes(ours, target);
    EXPECT_EQ(idsOf(rowsOf(target)), everyNote);
  }
}

}  // namespace
}  // namespace pallimer::testing
