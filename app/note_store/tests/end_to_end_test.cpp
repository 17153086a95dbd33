/*
 * Runs the note store on its real database worker over library files in temporary folders, while
 * the harness still supplies the clock. Work passes from the store to the worker and its results
 * come back later, so a step is followed by a wait for a visible state, such as the newest commit
 * message or an empty pending removal, before the next one starts. The tests follow a library from
 * seeding to reopening, offer files that cannot be opened, take notes through archive, restore and
 * retirement, and run the store beside a second connection. Some then read the file directly
 * through NoteDatabase, to check what was stored and not what the store shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database.h"
#include "app/vaskmere/side_files.h"
#include "document/fresh_uuid.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::LibraryFolder;
using testing::settle;
using testing::waitUntil;

// A store on the real worker over a library file of the test's own.
std::unique_ptr<NoteStore> openLibrary(Harness& harness, const std::string& path, bool asDefault = true) {
  auto environment = harness.environment(noteDatabaseWorkerOpener());
  std::unique_ptr<NoteStore> store;
  if (asDefault) {
    environment.arguments = {"app"};
    // Hands over the parent of the file's folder: for X/GlimmerfoldNotes/notes.vaskmere this gives
    // X/GlimmerfoldNotes/.., which is X. No URL is passed in this branch, so the store has to find
    // the library from these folders.
    environment.folders = {QFileInfo(QString::fromStdString(path)).absolutePath() + "/..", {}, QDir::tempPath()};
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, true);
  } else {
    store = std::make_unique<NoteStore>(std::move(environment), QUrl::fromLocalFile(QString::fromStdString(path)), false);
  }
  // An error ends the wait as well as success, because a failed opening is the expected result for
  // some callers. The caller must check which of the two it got.
  EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
  settle();
  return store;
}

// Moves the fake clock and lets the real worker finish what the timers started.
void advanceAndWait(Harness& harness, int ms, const std::function<bool()>& done) {
  // The fake clock only starts the work. The worker then needs real time to finish it, hence the
  // wait for a condition and not a check straight away.
  harness.advance(ms);
  EXPECT_TRUE(waitUntil(done));
  settle();
}

// The numbered steps build on one another in a single library, so ASSERT is used where the later
// steps would make no sense after a failure.
TEST(NoteStoreEndToEnd, SeedsEditsSearchesCommitsQuitsAndReopens) {
  LibraryFolder folder;
  const std::string path = folder.path("GlimmerfoldNotes/notes.vaskmere");
  Harness harness;
  auto store = openLibrary(harness, path);

  // 1. A new library is seeded with the welcome note, selected and committed.
  ASSERT_TRUE(store->isDatabaseReady());
  ASSERT_EQ(store->list().notes().size(), 1u);
  EXPECT_EQ(store->list().notes().front().document.plainText(), "Welcome to Pallimer");
  EXPECT_EQ(store->list().selection(), store->list().notes().front().id);
  EXPECT_EQ(store->commits().front().message, "Seed welcome note");
  EXPECT_EQ(store->engineLabel(), "VaskMere v0.50.2 · prolly");
  EXPECT_TRUE(store->canEditLibrary());

  // 2. A new note with text is committed as "New note".
  const auto id = freshUuid();
  const auto created = document::NoteTime(std::chrono::seconds(1'800'000'000));
  store->newNote(document::Note{id, document::SemanticDocument::legacy("Recipe", id), created, created}, true);
  // The clock is not advanced before this wait: the commit of a new note does not depend on the
  // quiet period that edits have.
  ASSERT_TRUE(waitUntil([&] { return store->commits().front().message == "New note"; }));

  // 3. An edit is found by search and committed after 18 quiet seconds.
  ASSERT_TRUE(store->updateDocument(id, document::SemanticDocument::legacy("Crème brûlée\nsugar", id), std::nullopt));
  store->list().setQuery("CREME");
  ASSERT_EQ(store->list().filteredNotes().size(), 1u);
  EXPECT_EQ(store->list().filteredNotes().front().id, id);
  // After 500 ms the edit is saved but not committed. The next 17,500 ms complete the 18,000 ms of
  // quiet, and the commit clears the uncommitted state.
  advanceAndWait(harness, 500, [&] { return store->persistence().hasUncommittedChanges(); });
  advanceAndWait(harness, 17'500, [&] { return !store->persistence().hasUncommittedChanges(); });
  // The message quotes the first line of the note; "sugar" on the second line is left out.
  EXPECT_EQ(store->commits().front().message, "Edit \u201CCrème brûlée\u201D");

  // 4. Another edit is committed at quit.
  ASSERT_TRUE(store->updateDocument(id, document::SemanticDocument::legacy("Crème brûlée\nmore sugar", id), std::nullopt));
  std::optional<bool> answer;
  // The clock stands still here, so the commit comes from the flush and not from the quiet period.
  // The answer arrives through the callback, which is why it starts empty.
  store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, true);
  EXPECT_EQ(store->commits().front().message, "Edits on quit");
  // A copy, taken before the store is destroyed, to compare with what the next store reads from
  // the file.
  const auto shown = store->list().notes();
  store.reset();

  // 5. A new store on the same file shows every note and seeds nothing.
  Harness again;
  auto reopened = openLibrary(again, path);
  ASSERT_TRUE(reopened->isDatabaseReady());
  EXPECT_EQ(reopened->list().notes(), shown);
  EXPECT_EQ(reopened->commits().front().message, "Edits on quit");
}

TEST(NoteStoreEndToEnd, AnUnusableFileIsHandedToRecoveryAndLeftAlone) {
  struct Case {
    std::string name;
    // Builds the unusable file in the given folder. It runs before the file's state is recorded,
    // so its own writes do not count as changes.
    std::function<std::string(LibraryFolder&)> make;  // the path to open
  };
  const Case cases[] = {
      {"a text file", [](LibraryFolder& folder) {
         const std::string path = folder.path("notes.vaskmere");
         std::ofstream(path) << "these are my notes, not a library";
         return path;
       }},
      {"a damaged library", [](LibraryFolder& folder) {
         const std::string path = folder.path("notes.vaskmere");
         // First makes a proper library with a table and a commit, so that the overwritten start
         // is the one thing wrong with it.
         testing::executeSQL(path, "CREATE TABLE t (x); SELECT vask_commit('-A', '-m', 'x');");
         // Opening for both reading and writing keeps the content; writing alone would truncate
         // the file. The 64 bytes then replace its beginning and leave the rest in place.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(0);
         file << std::string(64, '\xFF');
         return path;
       }},
      {"a read-only folder", [](LibraryFolder& folder) {
         const QString readOnly = QString::fromStdString(folder.path("locked"));
         QDir().mkpath(readOnly);
         // The folder can be read and entered but not written to, so the library, which does not
         // exist yet, cannot be created in it.
         QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         return (readOnly + "/notes.vaskmere").toStdString();
       }},
  };
  for (const Case& c : cases) {
    if (c.name == "a read-only folder" && geteuid() == 0) continue;  // permissions do not stop root
    LibraryFolder folder;
    const std::string path = c.make(folder);
    const auto before = testing::fileState(path);
    Harness harness;
    auto store = openLibrary(harness, path, false);
    EXPECT_TRUE(store->recovery().libraryRecoveryIssue()) << c.name;
    EXPECT_EQ(store->lastError(), "Could not open the notes database.") << c.name;
    EXPECT_EQ(store->engineLabel(), "no database") << c.name;
    EXPECT_FALSE(store->canEditLibrary()) << c.name;
    // Asks for a commit and a save although no database is open. The comparison below shows that
    // neither reaches the file.
    store->persistence().commit("Edits on leaving the app");
    store->persistence().save();
    settle();
    EXPECT_EQ(testing::fileState(path), before) << c.name;
    EXPECT_EQ(harness.errorEvents(AnalyticsError::storeStartupFailed), 1) << c.name;
    // Gives the owner write access back before the temporary folder goes out of scope. In the rows
    // that made no such folder the call fails, and its result is ignored.
    QFile::setPermissions(QString::fromStdString(folder.path("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
}

}  // namespace
}  // namespace pallimer

namespace pallimer {
namespace {

// Lets a plain test use the coroutine: it starts the read, waits until the result has been moved
// out, and returns it. If the wait runs out, the expectation fails and the caller gets an empty
// list instead of an exception.
std::vector<document::ArchivedNote> archivedNotes(NoteStore& store) {
  std::optional<std::vector<document::ArchivedNote>> rows;
  // The store and the result are parameters and not captures. The lambda object is gone at the end
  // of this statement, and captures would go with it, while a coroutine keeps its parameters in
  // its own frame.
  [](NoteStore& store, std::optional<std::vector<document::ArchivedNote>>& rows) -> QCoro::Task<void> {
    auto read = co_await store.readArchivedNotes();
    rows = std::move(read);
  }(store, rows);
  EXPECT_TRUE(waitUntil([&] { return rows.has_value(); }));
  return rows.value_or(std::vector<document::ArchivedNote>{});
}

// Covers a note that exists in the saved library but in no commit: once it is emptied and left,
// there is no earlier version to archive it from.
TEST(NoteStoreEndToEnd, ANoteWrittenAndEmptiedBeforeAnyCommitLeavesWithoutAnError) {
  LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  Harness harness;
  auto store = openLibrary(harness, path, false);
  ASSERT_TRUE(store->isDatabaseReady());
  const auto kept = freshUuid();
  const document::NoteTime time(std::chrono::seconds(1'800'000'000));
  store->newNote(document::Note{kept, document::SemanticDocument::legacy("kept", kept), time, time}, false);
  // Both conditions are needed. Before the first save nothing is uncommitted either, so the first
  // one alone could hold too early.
  ASSERT_TRUE(waitUntil([&] { return !store->persistence().hasUncommittedChanges() && !store->commits().empty(); }));
  settle();

  // Typed into and saved, emptied and saved, all before the autocommit.
  const auto draft = freshUuid();
  store->newNote(document::Note{draft, document::SemanticDocument::legacy("", draft), time, time}, true);
  ASSERT_TRUE(store->updateDocument(draft, document::SemanticDocument::legacy("temporary words", draft), std::nullopt));
  advanceAndWait(harness, 1'500, [&] { return store->persistence().hasUncommittedChanges(); });
  ASSERT_TRUE(store->updateDocument(draft, document::SemanticDocument::legacy("", draft), std::nullopt));
  // Brings the time since the first words to 3,000 ms, well short of the 18,000 ms for a commit.
  // Both the text and its removal are saved without being committed.
  harness.advance(1'500);
  settle();
  const auto commits = store->commits().size();
  // Moving the selection to another note is what makes the store remove the emptied draft.
  store->list().setSelection(kept);
  // Gone from the list is not enough: the pending removal must be empty too, which shows that the
  // removal has been carried through.
  ASSERT_TRUE(waitUntil([&] { return !store->list().index(draft) && store->list().pendingRemoval().empty(); }));
  settle();
  EXPECT_EQ(store->lastError(), std::nullopt);
  EXPECT_FALSE(store->persistence().hasUncommittedChanges());
  // Adding and removing the draft between two commits cancel out, so there is nothing to commit
  // and the count stays the same.
  EXPECT_EQ(store->commits().size(), commits);
  // Lets a full quiet period pass, so that a commit still waiting would run now and show its
  // error, and a draft that came back would be seen.
  harness.advance(18'000);
  settle();
  EXPECT_EQ(store->lastError(), std::nullopt);
  EXPECT_FALSE(store->list().index(draft));
}

TEST(NoteStoreEndToEnd, ArchivesRestoresAndRetiresOnTheRealLibrary) {
  LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  Harness harness;
  auto store = openLibrary(harness, path, false);
  ASSERT_TRUE(store->isDatabaseReady());
  // The second is added to a fixed base, so creation order is known: A is the oldest, then B, then
  // C.
  const auto note = [](std::string_view text, int second) {
    const auto id = freshUuid();
    const document::NoteTime time(std::chrono::seconds(1'800'000'000 + second));
    return document::Note{id, document::SemanticDocument::legacy(text, id), time, time};
  };
  const auto a = note("A", 1), b = note("B", 2), c = note("C", 3);
  for (const auto& n : {a, b, c}) {
    store->newNote(n, false);
    ASSERT_TRUE(waitUntil([&] { return !store->persistence().hasUncommittedChanges() && store->commits().size() >= 1; }));
  }
  settle();

  // Two notes in one call give one commit, whose message names both.
  store->deleteNotes({a.id, b.id}, AnalyticsArchiveVia::menuBar);
  ASSERT_TRUE(waitUntil([&] { return store->list().pendingRemoval().empty() && store->list().notes().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return store->commits().front().message == "Archive \u201CA\u201D, \u201CB\u201D"; }));
  const auto archived = archivedNotes(*store);
  ASSERT_EQ(archived.size(), 2U);

  std::optional<bool> restored;
  store->restore(document::ArchivedNote{a, {}, {}}, store->archiveContext(), [&](bool ok) { restored = ok; });
  ASSERT_TRUE(waitUntil([&] { return restored.has_value(); }));
  EXPECT_EQ(restored, true);
  ASSERT_TRUE(waitUntil([&] { return store->commits().front().message == "Restore \u201CA\u201D"; }));
  ASSERT_EQ(store->list().notes().size(), 2U);
  EXPECT_EQ(store->list().notes().back().id, a.id);  // its creation-date place, the oldest
  // Restoring takes A out of the archive, which leaves B.
  EXPECT_EQ(archivedNotes(*store).size(), 1U);

  // A note typed into, committed, emptied and left is retired into the archive with its last text.
  const auto d = note("", 4);
  store->newNote(d, true);
  ASSERT_TRUE(store->updateDocument(d.id, document::SemanticDocument::legacy("Draft text", d.id), std::nullopt));
  advanceAndWait(harness, 500, [&] { return store->persistence().hasUncommittedChanges(); });
  // With the 500 ms before, this makes 18,000 ms, so "Draft text" gets into a commit. That commit
  // is what retirement later draws on.
  advanceAndWait(harness, 17'500, [&] { return !store->persistence().hasUncommittedChanges(); });
  ASSERT_TRUE(store->updateDocument(d.id, document::SemanticDocument::legacy("", d.id), std::nullopt));
  // Stops after the save: the emptied text is stored but not yet committed when the selection
  // moves on.
  advanceAndWait(harness, 500, [&] { return store->persistence().hasUncommittedChanges(); });
  store->list().setSelection(c.id);
  ASSERT_TRUE(waitUntil([&] { return store->commits().front().message == "Retire empty notes"; }));
  settle();
  EXPECT_FALSE(store->list().index(d.id));
  const auto afterRetirement = archivedNotes(*store);
  ASSERT_TRUE(std::ranges::any_of(afterRetirement, [&](const auto& row) { return row.note.id == d.id; }));
  std::optional<NoteStore::FallbackDocuments> fallbacks;
  [](NoteStore& store, document::Uuid id, std::optional<NoteStore::FallbackDocuments>& out) -> QCoro::Task<void> {
    std::vector<document::Uuid> ids(1, id);
    auto found = co_await store.fallbackDocuments(std::move(ids));
    out = std::move(found);
  }(*store, d.id, fallbacks);
  ASSERT_TRUE(waitUntil([&] { return fallbacks.has_value(); }));
  ASSERT_TRUE(fallbacks->contains(d.id));
  // The note was empty when it was left, so this text comes from an earlier version and not from
  // its last state.
  EXPECT_EQ(fallbacks->at(d.id).plainText(), "Draft text");

  std::optional<bool> answer;
  store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, true);
  const auto shown = store->list().notes();
  store.reset();

  Harness again;
  auto reopened = openLibrary(again, path, false);
  EXPECT_EQ(reopened->list().notes(), shown);
  // The two are B, never restored, and the retired draft d. A went back to the list.
  EXPECT_EQ(archivedNotes(*reopened).size(), 2U);
  reopened.reset();

  // A's history: one version per commit that held it, newest first, each with its commit's
  // message: every commit from the head back to the one that created A.
  NoteDatabase database(path);
  const auto log = database.log(-1);
  // A was the first of the three new notes: the oldest "New note" commit.
  const auto creation = std::find_if(log.rbegin(), log.rend(), [](const NoteCommit& c) { return c.message == "New note"; });
  ASSERT_NE(creation, log.rend());
  std::vector<std::pair<std::string, std::string>> expected;
  // base() of a reverse iterator points one past the element it stands for. If the creating commit
  // is at index 5, base() is index 6 and the loop takes 0 to 5, the creating commit included.
  for (auto commit = log.begin(); commit != creation.base(); ++commit) expected.emplace_back(commit->hash, commit->message);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& version : database.history(a.id)) listed.emplace_back(version.commitHash, version.message);
  EXPECT_EQ(listed, expected);
  const auto holds = [&](const std::string& message) {
    return std::ranges::any_of(listed, [&](const auto& version) { return version.second == message; });
  };
  EXPECT_TRUE(holds("Restore \u201CA\u201D"));
  EXPECT_TRUE(holds("Archive \u201CA\u201D, \u201CB\u201D"));
}

// Another connection of the process reads, validates and backs up the library in a loop while
// the store saves, archives, restores and commits: each of them waits for the other's moment on
// the engine's lock file, so nothing fails and no edit is lost. PALLIMER_BUSY_LIBRARY_ROUNDS sets
// the number of rounds.
class LibraryNeighbour {
 public:
  explicit LibraryNeighbour(std::string path, std::string scratch)
      : path_(std::move(path)), scratch_(std::move(scratch)), thread_([this] { run(); }) {}
  // Tells the loop to stop and waits for the visit in progress to end. Without the join,
  // destroying a running std::thread would terminate the process, and the thread would use members
  // already gone.
  ~LibraryNeighbour() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under the lock, because the thread may add a failure while the test
  // compares.
  std::vector<std::string> failures() {
    const std::lock_guard lock(mutex_);
    return failures_;
  }
  int visits() const { return visits_; }

 private:
  void run() {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path_));
    while (!stop_) {
      // An exception leaving a thread's function would end the whole process. It is recorded
      // instead, the visit is counted, and the loop goes on.
      try {
        // Opened anew on every visit and alive to the end of the try block, so the validation and
        // the backup run while this connection is still open.
        Vaskmere reader(path_);
        reader.query("SELECT count(*) FROM notes");
        reader.query("SELECT commit_hash FROM vask_log LIMIT 1");
        LibraryRecoveryValidator::validate(url);
        backUp();
      } catch (const std::exception& error) {
        const std::lock_guard lock(mutex_);
        failures_.emplace_back(error.what());
      }
      ++visits_;
    }
  }
  // The backup of the library as a capture takes it: validated, copied with the online backup
  // into a new file and fingerprinted; the copy is removed again with the engine's files beside it.
  void backUp() {
    const std::string name = "copy.vaskmere";
    NoteDatabase(path_).recoverySnapshot(QUrl::fromLocalFile(QString::fromStdString(scratch_ + "/" + name)));
    std::filesystem::remove(scratch_ + "/" + name);
    // Removing a file that does not exist is no error for std::filesystem::remove, so side files
    // the engine did not leave behind do no harm.
    for (const std::string& side : sideFileNames(name)) std::filesystem::remove(scratch_ + "/" + side);
  }

  std::string path_;
  std::string scratch_;
  // Set by the test's thread and read by the neighbour's, so it has to be atomic; the count of
  // visits crosses the other way.
  std::atomic<bool> stop_ = false;
  std::atomic<int> visits_ = 0;
  std::mutex mutex_;
  std::vector<std::string> failures_;
  // Must stay the last member. Members are initialised in the order of their declaration, and
  // run() uses the paths, flags, mutex and failures as soon as the thread starts.
  std::thread thread_;
};

// Falls back to 12 rounds when the variable is unset, zero, negative or not a number; atoi turns
// "abc" into 0.
int busyLibraryRounds() {
  const char* text = std::getenv("PALLIMER_BUSY_LIBRARY_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

TEST(NoteStoreEndToEnd, SavesArchivesRestoresAndCommitsWhileAnotherConnectionReadsBacksUpAndValidates) {
  LibraryFolder folder;
  const std::string path = folder.path("notes.vaskmere");
  Harness harness;
  auto store = openLibrary(harness, path, false);
  ASSERT_TRUE(store->isDatabaseReady());
  std::vector<std::string> shownErrors;
  // Keeps every error as it appears. Looking at lastError at the end would miss one that was
  // cleared in the meantime.
  QObject::connect(store.get(), &NoteStore::lastErrorChanged, [&] {
    if (store->lastError()) shownErrors.push_back(*store->lastError());
  });
  const auto note = [](std::string_view text, int second) {
    const auto id = freshUuid();
    const document::NoteTime time(std::chrono::seconds(1'800'000'000 + second));
    return document::Note{id, document::SemanticDocument::legacy(text, id), time, time};
  };
  const auto edited = note("Edited", 1), moved = note("Moved", 2);
  for (const auto& n : {edited, moved}) {
    store->newNote(n, false);
    ASSERT_TRUE(waitUntil([&] { return !store->persistence().hasUncommittedChanges() && !store->commits().empty(); }));
  }
  settle();

  const int rounds = busyLibraryRounds();
  {
    // The folder for the copies has to exist before the neighbour starts, since its first visit
    // may already write a backup there.
    QDir().mkpath(QString::fromStdString(folder.path("copies")));
    // Lives for this block alone, so its thread has ended before the final checks of the file.
    LibraryNeighbour neighbour(path, folder.path("copies"));
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      const std::string text = "Edited " + std::to_string(round);
      ASSERT_TRUE(store->updateDocument(edited.id, document::SemanticDocument::legacy(text, edited.id), std::nullopt));
      // Saves and commits on request, without moving the clock. The number in the message lets the
      // wait below recognise this round's commit.
      store->persistence().save();
      const std::string message = "Round " + std::to_string(round);
      store->persistence().commit(message);
      // An error ends the wait at once, so a failed round does not sit out the whole time limit.
      // The assertion at the end of the round then reports it.
      ASSERT_TRUE(waitUntil([&] { return store->commits().front().message == message || !shownErrors.empty(); }));

      store->deleteNotes({moved.id}, AnalyticsArchiveVia::menuBar);
      ASSERT_TRUE(waitUntil([&] {
        return (store->list().pendingRemoval().empty() && !store->list().index(moved.id)) || !shownErrors.empty();
      }));
      std::optional<bool> restored;
      // Puts the note back in the list, so that the next round can archive it again.
      store->restore(document::ArchivedNote{moved, {}, {}}, store->archiveContext(), [&](bool ok) { restored = ok; });
      ASSERT_TRUE(waitUntil([&] { return restored.has_value(); }));
      EXPECT_EQ(restored, true);
      ASSERT_EQ(shownErrors, std::vector<std::string>{});
    }
    // The rounds overlapped the neighbour's work, not only its start.
    EXPECT_TRUE(waitUntil([&] { return neighbour.visits() >= 2; }));
    EXPECT_EQ(neighbour.failures(), std::vector<std::string>{});
  }
  settle();
  EXPECT_EQ(shownErrors, std::vector<std::string>{});

  // Reads the file through a connection of its own, so an edit that reached the list but not the
  // library would be noticed.
  NoteDatabase database(path);
  const auto stored = database.loadNotes();
  const auto find = [&](const document::Uuid& id) { return std::ranges::find(stored, id, &document::Note::id); };
  ASSERT_NE(find(edited.id), stored.end());
  ASSERT_NE(find(moved.id), stored.end());
  // Rounds count from 0, so with 12 of them the last text is "Edited 11".
  EXPECT_EQ(find(edited.id)->document.plainText(), "Edited " + std::to_string(rounds - 1));
  const auto log = database.log(-1);
  for (int round = 0; round < rounds; ++round) {
    const std::string message = "Round " + std::to_string(round);
    // Exactly one: a count of 0 would mean a lost commit and 2 a commit made twice.
    EXPECT_EQ(std::ranges::count(log, message, &NoteCommit::message), 1) << message;
  }
}

}  // namespace
}  // namespace pallimer
