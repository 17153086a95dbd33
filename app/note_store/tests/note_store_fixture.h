// A note store on the main thread with a fake clock, recorded analytics and backup hand-overs, and
// an in-memory library worker that counts its calls, fails on demand and can be held at a gate.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/analytics/recording_analytics_sink.h"
#include "document/fresh_uuid.h"
#include "app/note_store/note_store.h"
#include "platform/testing/fake_clock.h"

namespace pallimer::testing {

// Holds awaiting coroutines until opened; open gates let everything through.
class Gate {
 public:
  void close() { open_ = false; }
  void open();
  bool isOpen() const { return open_; }
  std::size_t waiting() const { return waiters_.size(); }

  struct Awaiter {
    Gate& gate;
    bool await_ready() const noexcept { return gate.open_; }
    void await_suspend(std::coroutine_handle<> waiter) { gate.waiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() { return Awaiter{*this}; }

 private:
  bool open_ = true;
  std::vector<std::coroutine_handle<>> waiters_;
};

// One call the worker received, for order checks: "save", "commit:<message>", "load", ...
struct FakeLibrary {
  std::vector<document::Note> stored;
  std::vector<NoteCommit> commits;  // newest first
  bool uncommitted = false;
  bool legacyImportDone = false;
  bool hasStoredNotes = false;
  std::vector<std::string> calls;
  std::vector<std::vector<document::Note>> savedLists;
  // The next call named here fails with this text (once, or every time with failsEveryTime).
  std::optional<std::string> failNext;
  std::string failingCall;
  bool failsEveryTime = false;
  Gate gate;                // operations named by holdCall wait here first
  std::string holdCall;     // a prefix; empty holds every operation
  std::function<void()> duringCommit;  // runs on the main thread while a commit is under way
  // Retirement archives the blank notes named here (their history holds content), deletes the others.
  std::unordered_set<document::Uuid> withHistory;
  std::vector<document::Note> archived;
  NoteDatabaseWorker::FallbackDocuments fallbacks;
  int fallbackReadsRunning = 0;
  int mostFallbackReadsAtOnce = 0;
  // The library's file as a collection finds it (none: no file), what a collection leaves of it,
  // and the rule of every collection asked for.
  std::optional<LibraryFileState> file;
  std::uint64_t compactedSize = 0;
  std::vector<LibraryCompactionRule> compactions;
};

class FakeNoteStoreDatabase final : public NoteStoreDatabase {
 public:
  explicit FakeNoteStoreDatabase(std::shared_ptr<FakeLibrary> library) : library_(std::move(library)) {}

  QCoro::Task<State> loadState() override;
  QCoro::Task<State> commitInitialContents(std::vector<document::Note> notes, std::string message) override;
  QCoro::Task<bool> save(std::vector<document::Note> notes, bool preservingExisting) override;
  QCoro::Task<State> commit(std::vector<document::Note> notes, std::string message, bool preservingExisting) override;
  QCoro::Task<std::vector<NoteCommit>> commits() override;
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message) override;
  QCoro::Task<bool> hasCompletedLegacyImport() override;
  QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message,
                                     std::vector<document::Note> content) override;
  QCoro::Task<bool> hasUncommittedChanges() override;
  QCoro::Task<bool> archive(std::vector<document::Uuid> ids, std::string message,
                            std::vector<document::Note> content) override;
  QCoro::Task<bool> restore(std::vector<document::Uuid> ids, std::string message) override;
  QCoro::Task<std::optional<document::Note>> activeNote(document::Uuid id) override;
  QCoro::Task<std::vector<document::ArchivedNote>> archivedNotes(std::unordered_set<document::Uuid> excluding) override;
  QCoro::Task<NoteDatabaseWorker::FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                                       platform::CancellationToken token) override;
  // An in-memory library has no file to back up or replace.
  QCoro::Task<std::string> recoveryFingerprint() override;
  QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination) override;
  QCoro::Task<void> awaitRecoveryReads() override;
  QCoro::Task<void> closeForLibraryRecovery() override;
  // Kept apart from `calls`: a collection changes nothing the store shows.
  QCoro::Task<LibraryCompactionOutcome> compact(LibraryCompactionRule rule) override;

 private:
  QCoro::Task<void> enter(std::string call);
  State state(bool withNotes) const;
  void write(std::vector<document::Note> notes);
  void writeContent(std::vector<document::Note> content);
  void commitPending(const std::string& message);

  std::shared_ptr<FakeLibrary> library_;
};

struct FakeOpener {
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  // Files with a library of their own; every other path opens `library`.
  std::unordered_map<std::string, std::shared_ptr<FakeLibrary>> libraries;
  int opens = 0;
  std::optional<std::string> failure;  // the open fails with this text
  Gate gate;                           // the open waits here

  NoteStoreDatabaseOpener opener();
};

class RecordingBackupHandOver final : public LibraryBackupHandOver {
 public:
  void configureLibraryBackups(NoteStore&, std::shared_ptr<AccountRegistry> registry) override {
    registries.push_back(std::move(registry));
  }
  void savedLibraryChanged(NoteStore&) override { ++calls; }
  std::vector<std::shared_ptr<AccountRegistry>> registries;
  int calls = 0;
};

// Lets the main thread's event loop run until nothing more is queued.
void settle();
// Runs the event loop until done() holds or a generous time passed (for the real worker's thread).
bool waitUntil(const std::function<bool()>& done);

document::Note textNote(std::string_view text, int createdSecond = 0);
// A plain-text document under a fresh id, as typing into a note makes one.
document::SemanticDocument textDocument(std::string_view text);
document::SemanticDocument opaqueDocument();

// Whether the store's list holds the note.
bool listed(const NoteStore& store, const document::Uuid& id);
// How many of the calls the library received start with prefix.
int callsStartingWith(const FakeLibrary& library, std::string_view prefix);

// Everything a store is built with, kept by the test.
struct Harness {
  platform::testing::FakeClock clock;
  RecordingAnalytics recording;
  std::shared_ptr<RecordingAnalyticsSink>& sink = recording.sink;
  Analytics& analytics = recording.front;
  std::shared_ptr<RecordingBackupHandOver> backups = std::make_shared<RecordingBackupHandOver>();
  std::shared_ptr<MemoryCompactionRecords> compactionRecords = std::make_shared<MemoryCompactionRecords>();
  FakeOpener fake;
  document::NoteTime wallTime = document::NoteTime(std::chrono::seconds(1'700'000'000));

  // Lets the work that stores left behind end, held gates included, while the fakes still exist.
  ~Harness() {
    fake.gate.open();
    fake.library->gate.open();
    for (auto& [path, library] : fake.libraries) library->gate.open();
    settle();
  }

  NoteStoreEnvironment environment(NoteStoreDatabaseOpener opener = {});
  // A store opened on the fake library, its initial load settled.
  std::unique_ptr<NoteStore> openStore();
  // Moves the fake clock by ms milliseconds in steps, letting the loop run after each.
  void advance(int ms);
  int errorEvents(AnalyticsError code) const;
  int events(AnalyticsEvent::Kind kind) const;
};

// Marks ids, and only them, as on their way out of the list.
void setPendingRemoval(NoteStore& store, const NoteIDSet& ids);
// Queues a read of the commit list that tells which of its three ends it reached.
void enqueueRead(NoteStore& store, std::vector<std::string>& log, std::string name);
// Leaves a draft created at created and left blank: selected, then left, it is dropped unwritten.
document::Uuid discardDraft(NoteStore& store, document::NoteTime created);

}  // namespace pallimer::testing
