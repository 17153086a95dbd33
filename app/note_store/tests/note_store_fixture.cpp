/*
 * Plays the library worker in memory for the note store tests and turns the event loop they run
 * on. Databases made by the opener share FakeLibrary objects, which a test fills, inspects and
 * alters directly. Most operations first pass through enter(), which gives up a turn, may wait at
 * the gate, records the call and may throw; the notes are touched only after that, so a failure
 * asked for by the test leaves them as they were. Harness ties the fakes to a store, and its tests
 * move things on with settle(), waitUntil() or advance().
 */
#include "app/note_store/tests/note_store_fixture.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include "platform/async/next_turn.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {

// Resumes the waiters in the order they came, inside this call. The gate is marked open and the
// list taken out first: a resumed coroutine may await the gate again, or close it and queue anew,
// which would otherwise change the vector being walked.
void Gate::open() {
  open_ = true;
  auto waiters = std::exchange(waiters_, {});
  for (auto waiter : waiters) waiter.resume();
}

// The call's name is taken by value, so it stays in the coroutine's frame across both waits.
QCoro::Task<void> FakeNoteStoreDatabase::enter(std::string call) {
  co_await platform::NextTurn{};
  // Every string starts with the empty one, so an empty holdCall sends each call to the gate,
  // which lets it through while open. The call is recorded after the wait: one still held does not
  // show in calls yet.
  if (call.starts_with(library_->holdCall)) co_await library_->gate;
  library_->calls.push_back(call);
  if (library_->failNext && call.starts_with(library_->failingCall)) {
    // Copied out before the reset below destroys it. An empty failingCall matches whichever call
    // comes next.
    const std::string text = *library_->failNext;
    if (!library_->failsEveryTime) library_->failNext.reset();
    throw std::runtime_error(text);
  }
}

NoteStoreDatabase::State FakeNoteStoreDatabase::state(bool withNotes) const {
  State state;
  if (withNotes) state.notes = sharedNotes(library_->stored);
  state.commits = library_->commits;
  state.hasUncommittedChanges = library_->uncommitted;
  state.engineLabel = "VaskMere fake";
  state.hasStoredNotes = library_->hasStoredNotes || !library_->stored.empty();
  return state;
}

// Replaces the whole list: a note missing from notes is gone from stored, unlike in save() and
// writeContent(). The list is logged even when nothing differs, but only a difference leaves
// something to commit, so the comparison has to come before the move.
void FakeNoteStoreDatabase::write(std::vector<document::Note> notes) {
  library_->savedLists.push_back(notes);
  if (notes != library_->stored) library_->uncommitted = true;
  library_->stored = std::move(notes);
}

// Without pending changes no commit is made, so committing the same notes twice adds one entry at
// most. Hashes count up from the commits present: with two there, the new one is "hash3" and goes
// to the front.
void FakeNoteStoreDatabase::commitPending(const std::string& message) {
  if (!library_->uncommitted) return;
  library_->commits.insert(library_->commits.begin(),
                           NoteCommit{"hash" + std::to_string(library_->commits.size() + 1), message, {}, "test"});
  library_->uncommitted = false;
}

QCoro::Task<NoteStoreDatabase::State> FakeNoteStoreDatabase::loadState() {
  const std::string call = "load";
  co_await enter(call);
  co_return state(true);
}

QCoro::Task<NoteStoreDatabase::State> FakeNoteStoreDatabase::commitInitialContents(std::vector<document::Note> notes,
                                                                                   std::string message) {
  const std::string call = "initial:" + message;
  co_await enter(call);
  write(std::move(notes));
  library_->legacyImportDone = true;
  // Set whatever write() found, so the first contents get a commit even when they equal what is
  // stored, as an empty list in an empty library does.
  library_->uncommitted = true;
  commitPending(message);
  co_return state(false);
}

// Merges by id and makes no commit. The answer tells whether anything is uncommitted, changes from
// earlier saves included, and not whether this save changed something.
QCoro::Task<bool> FakeNoteStoreDatabase::save(std::vector<document::Note> notes, bool) {
  const std::string call = "save";
  co_await enter(call);
  // As the worker does: the notes missing from the list keep their rows.
  std::vector<document::Note> stored = library_->stored;
  for (const auto& note : notes) {
    const auto found = std::ranges::find(stored, note.id, &document::Note::id);
    if (found != stored.end()) {
      *found = note;
    } else {
      stored.push_back(note);
    }
  }
  // Logs the list as the store passed it, not the merged one.
  library_->savedLists.push_back(std::move(notes));
  if (stored != library_->stored) library_->uncommitted = true;
  library_->stored = std::move(stored);
  co_return library_->uncommitted;
}

QCoro::Task<NoteStoreDatabase::State> FakeNoteStoreDatabase::commit(std::vector<document::Note> notes,
                                                                    std::string message, bool) {
  const std::string call = "commit:" + message;
  co_await enter(call);
  // Emptied before it runs, so the hook fires for one commit only, even if it leads to another.
  // The notes of this commit were handed over before the hook, so an edit made in it is not among
  // them.
  if (library_->duringCommit) std::exchange(library_->duringCommit, nullptr)();
  write(std::move(notes));
  commitPending(message);
  co_return state(false);
}

QCoro::Task<std::vector<NoteCommit>> FakeNoteStoreDatabase::commits() {
  const std::string call = "commits";
  co_await enter(call);
  // A copy: the coroutine's return moves from what it is given.
  std::vector<NoteCommit> commits = library_->commits;
  co_return commits;
}

// Answers with the newest commit's hash whether or not this call made it: with nothing pending and
// "hash2" in front, that is "hash2". There is no hash only when the library has no commit at all.
QCoro::Task<std::optional<std::string>> FakeNoteStoreDatabase::checkpoint(std::string message) {
  const std::string call = "checkpoint";
  co_await enter(call);
  commitPending(message);
  if (library_->commits.empty()) co_return std::nullopt;
  co_return library_->commits.front().hash;
}

QCoro::Task<bool> FakeNoteStoreDatabase::hasCompletedLegacyImport() {
  const std::string call = "legacyDone";
  co_await enter(call);
  co_return library_->legacyImportDone;
}

// Puts the given notes over their rows or adds them, and keeps the rest. With no content it
// returns before write(), so savedLists does not grow.
void FakeNoteStoreDatabase::writeContent(std::vector<document::Note> content) {
  if (content.empty()) return;
  std::vector<document::Note> stored = library_->stored;
  for (auto& note : content) {
    const auto found = std::ranges::find(stored, note.id, &document::Note::id);
    if (found != stored.end()) {
      *found = note;
    } else {
      stored.push_back(note);
    }
  }
  write(std::move(stored));
}

QCoro::Task<bool> FakeNoteStoreDatabase::hasUncommittedChanges() {
  const std::string call = "uncommitted";
  co_await enter(call);
  co_return library_->uncommitted;
}

QCoro::Task<bool> FakeNoteStoreDatabase::archive(std::vector<document::Uuid> ids, std::string message,
                                                 std::vector<document::Note> content) {
  const std::string call = "archive:" + message;
  co_await enter(call);
  // Written first, so that the rows moved below carry the latest text, and a note not stored until
  // now can be archived in the same call.
  writeContent(std::move(content));
  bool archived = false;
  for (const auto& id : ids) {
    const auto found = std::ranges::find(library_->stored, id, &document::Note::id);
    // A row the library already holds archived stays so, whatever was written over it.
    if (std::ranges::find(library_->archived, id, &document::Note::id) != library_->archived.end()) {
      if (found != library_->stored.end()) library_->stored.erase(found);
      continue;
    }
    // An id in neither list is an error, while one already archived is passed over.
    if (found == library_->stored.end()) throw std::runtime_error("archive target is missing");
    library_->archived.push_back(*found);
    library_->stored.erase(found);
    archived = true;
  }
  // No row moved, so no commit: content that changed a row above stays uncommitted for a later
  // one.
  if (!archived) co_return false;
  library_->uncommitted = true;
  commitPending(message);
  co_return true;
}

// Ids that are not archived are skipped without an error, unlike in archive(). Restored notes go
// to the end of stored, which is therefore in no order of creation.
QCoro::Task<bool> FakeNoteStoreDatabase::restore(std::vector<document::Uuid> ids, std::string message) {
  const std::string call = "restore:" + message;
  co_await enter(call);
  bool restored = false;
  for (const auto& id : ids) {
    const auto found = std::ranges::find(library_->archived, id, &document::Note::id);
    if (found == library_->archived.end()) continue;
    library_->stored.push_back(*found);
    library_->archived.erase(found);
    restored = true;
  }
  if (!restored) co_return false;
  library_->uncommitted = true;
  commitPending(message);
  co_return true;
}

// Looks among the stored notes only, so an archived note gives nullopt just as an unknown id does.
QCoro::Task<std::optional<document::Note>> FakeNoteStoreDatabase::activeNote(document::Uuid id) {
  const std::string call = "activeNote";
  co_await enter(call);
  const auto found = std::ranges::find(library_->stored, id, &document::Note::id);
  if (found == library_->stored.end()) co_return std::nullopt;
  std::optional<document::Note> note = *found;
  co_return note;
}

QCoro::Task<std::vector<document::ArchivedNote>> FakeNoteStoreDatabase::archivedNotes(
    std::unordered_set<document::Uuid> excluding) {
  const std::string call = "archivedNotes";
  co_await enter(call);
  // Archived last comes first, as the library orders them.
  std::vector<document::ArchivedNote> rows;
  for (auto note = library_->archived.rbegin(); note != library_->archived.rend(); ++note) {
    if (!excluding.contains(note->id)) rows.push_back(document::ArchivedNote{*note, {}, {}});
  }
  co_return rows;
}

QCoro::Task<NoteDatabaseWorker::FallbackDocuments> FakeNoteStoreDatabase::fallbackDocuments(
    std::vector<document::Uuid> ids, platform::CancellationToken token) {
  // The coroutine's own hold, so the library outlasts the wait even if the others let go of it.
  auto library = library_;
  // Counted ahead of enter(), so reads held at the gate count as running: a second one started
  // while the first waits brings the peak to 2.
  library->mostFallbackReadsAtOnce = std::max(library->mostFallbackReadsAtOnce, ++library->fallbackReadsRunning);
  const std::string call = "fallback";
  // Keeps the exception until the running count is lowered, so a failed or cancelled read does not
  // count as running for good.
  std::exception_ptr failure;
  try {
    co_await enter(call);
    // Asked after the wait, so a cancellation that comes while the read is held ends it.
    token.throwIfCancelled();
  } catch (...) {
    failure = std::current_exception();
  }
  --library->fallbackReadsRunning;
  if (failure) std::rethrow_exception(failure);
  NoteDatabaseWorker::FallbackDocuments found;
  for (const auto& id : ids) {
    // An id without a fallback is left out of the answer and is no error.
    if (const auto fallback = library->fallbacks.find(id); fallback != library->fallbacks.end()) found.insert(*fallback);
  }
  co_return found;
}

// The call is still recorded, and can be held or made to fail with the test's own text, before it
// fails for want of a file.
QCoro::Task<std::string> FakeNoteStoreDatabase::recoveryFingerprint() {
  co_await enter("fingerprint");
  throw std::runtime_error("an in-memory library has no file");
}

QCoro::Task<LibrarySnapshot> FakeNoteStoreDatabase::recoverySnapshot(QUrl) {
  co_await enter("snapshot");
  throw std::runtime_error("an in-memory library has no file");
}

QCoro::Task<void> FakeNoteStoreDatabase::awaitRecoveryReads() { co_return; }

QCoro::Task<void> FakeNoteStoreDatabase::closeForLibraryRecovery() { co_await enter("close"); }

// Does not go through enter(), so holdCall and failNext have no effect on it; the rule is noted
// even when nothing is collected.
QCoro::Task<LibraryCompactionOutcome> FakeNoteStoreDatabase::compact(LibraryCompactionRule rule) {
  co_await platform::NextTurn{};
  library_->compactions.push_back(rule);
  if (!library_->file) co_return LibraryCompactionOutcome{};
  LibraryCompactionOutcome outcome{*library_->file, std::nullopt};
  // A file not due comes back with before filled and after empty.
  if (!rule.isDue(outcome.before)) co_return outcome;
  // The same device with the next inode, as if a new file had taken the old one's place: inode 7
  // becomes 8.
  library_->file = LibraryFileState{library_->compactedSize, outcome.before.device, outcome.before.inode + 1};
  outcome.after = library_->file;
  co_return outcome;
}

QCoro::Task<NoteRetirement> FakeNoteStoreDatabase::retire(std::vector<document::Uuid> ids, std::string message,
                                                          std::vector<document::Note> content) {
  const std::string call = "retire:" + message;
  co_await enter(call);
  writeContent(std::move(content));
  NoteRetirement retirement;
  for (const auto& id : ids) {
    const auto found = std::ranges::find(library_->stored, id, &document::Note::id);
    // Judged after writeContent(), so a note that gained text in content is skipped and keeps its
    // row, as do notes that cannot be edited.
    if (found == library_->stored.end() || !found->isContentEmpty() || !found->document.isEditable()) {
      retirement.skipped.insert(id);
      continue;
    }
    if (library_->withHistory.contains(id)) {
      retirement.archived.insert(id);
      library_->archived.push_back(*found);
    } else {
      retirement.deleted.insert(id);
    }
    library_->stored.erase(found);
    library_->uncommitted = true;
  }
  // One commit covers all the retired notes. It also takes in whatever was pending before, even
  // when every id was skipped.
  commitPending(message);
  co_return retirement;
}

// The lambda holds this, and its captures live in the lambda object and not in the coroutine's
// frame, so both the FakeOpener and the returned opener have to exist until an open under way has
// ended.
NoteStoreDatabaseOpener FakeOpener::opener() {
  return [this](std::string path) -> QCoro::Task<std::shared_ptr<NoteStoreDatabase>> {
    // Counted before the gate, so opens that are held or fail count too.
    ++opens;
    co_await platform::NextTurn{};
    co_await gate;
    // Read once the gate lets the open through, so a test can set the failure, or a library for
    // the path, while the open is held.
    if (failure) throw std::runtime_error(*failure);
    const auto own = libraries.find(path);
    co_return std::make_shared<FakeNoteStoreDatabase>(own != libraries.end() ? own->second : library);
  };
}

// Makes a fixed number of passes, since each step of a coroutine may queue the next one for a
// later pass. It does not wait for work on other threads; waitUntil() is for that.
void settle() {
  platform::testing::coreApplication();
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Asks done() first, so a condition that already holds returns without turning the loop. The short
// passes let the condition and the limit of 30 seconds be looked at again and again.
bool waitUntil(const std::function<bool()>& done) {
  platform::testing::coreApplication();
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > 30'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Ids differ by a counter shared by all calls, in the last byte, with the second's low eight bits
// before it. As the first call, second 5 gives bytes 5 and 1 and the time 1,600,000,005. The
// counter wraps after 256 notes, so an id can come again after that.
document::Note textNote(std::string_view text, int createdSecond) {
  static std::uint8_t counter = 0;
  document::Uuid::Bytes bytes{};
  bytes[0] = 0x42;
  bytes[15] = ++counter;
  bytes[14] = static_cast<std::uint8_t>(createdSecond);
  const document::Uuid id(bytes);
  const document::NoteTime time(std::chrono::seconds(1'600'000'000 + createdSecond));
  return document::Note{id, document::SemanticDocument::legacy(text, id), time, time};
}

document::SemanticDocument textDocument(std::string_view text) { return document::SemanticDocument::legacy(text, freshUuid()); }

document::SemanticDocument opaqueDocument() {
  document::SemanticDocument document;
  document.version = 9;
  document.opaqueJSON = R"({"version":9})";
  return document;
}

bool listed(const NoteStore& store, const document::Uuid& id) {
  return std::ranges::find(store.list().notes(), id, &document::Note::id) != store.list().notes().end();
}

int callsStartingWith(const FakeLibrary& library, std::string_view prefix) {
  return static_cast<int>(
      std::ranges::count_if(library.calls, [&](const std::string& call) { return call.starts_with(prefix); }));
}

// The result points into this harness, for the clock, the analytics and the wall time, so the
// harness has to outlive every store built with it.
NoteStoreEnvironment Harness::environment(NoteStoreDatabaseOpener opener) {
  platform::testing::coreApplication();
  NoteStoreEnvironment environment;
  environment.clock = &clock;
  // Each reading moves the time on by a second, the first giving 1,700,000,001, so notes stamped
  // one after the other differ in time. Advancing the fake clock does not change it.
  environment.now = [this] { return wallTime += std::chrono::seconds(1); };
  environment.analytics = &analytics;
  environment.openDatabase = opener ? std::move(opener) : fake.opener();
  environment.backups = backups;
  environment.compactionRecords = compactionRecords;
  return environment;
}

// The path serves only to choose a library in FakeOpener. With a gate closed beforehand, the store
// comes back still opening.
std::unique_ptr<NoteStore> Harness::openStore() {
  const QString path = QDir::temp().filePath(QStringLiteral("pallimer-fake-library/notes.vaskmere"));
  auto store = std::make_unique<NoteStore>(environment(), QUrl::fromLocalFile(path), false);
  settle();
  return store;
}

// Goes in steps of at most 100 ms, 250 being 100, 100 and 50, so that a timer started by what one
// step set off can still run out in a later one. With 0 it does nothing, not even settle.
void Harness::advance(int ms) {
  for (int step = 0; step < ms; step += 100) {
    clock.advance(std::chrono::milliseconds(std::min(100, ms - step)));
    settle();
  }
}

int Harness::errorEvents(AnalyticsError code) const {
  return static_cast<int>(std::ranges::count(sink->events, AnalyticsEvent::error(code)));
}

int Harness::events(AnalyticsEvent::Kind kind) const {
  return static_cast<int>(std::ranges::count(sink->events, kind, &AnalyticsEvent::kind));
}

void setPendingRemoval(NoteStore& store, const NoteIDSet& ids) {
  store.list().clearPendingRemoval();
  store.list().markPendingRemoval(ids);
}

// The ends run after this function has returned: name is copied into each, but log is held by
// reference and has to outlive the queued read.
void enqueueRead(NoteStore& store, std::vector<std::string>& log, std::string name) {
  store.persistence().enqueue<std::vector<NoteCommit>>(
      [](NoteStoreDatabase& database) { return database.commits(); },
      [&log, name](std::vector<NoteCommit>) { log.push_back(name + ":success"); },
      [&log, name](std::exception_ptr) { log.push_back(name + ":failure"); },
      [&log, name] { log.push_back(name + ":dropped"); });
}

document::Uuid discardDraft(NoteStore& store, document::NoteTime created) {
  // Taken before newNote() selects the draft, so that going back to it is what leaves the draft.
  const OptionalNoteID selected = store.list().selection();
  const document::Uuid id = store.newNote(document::Note{freshUuid(), textDocument(""), created, created}, true);
  store.list().setSelection(selected);
  return id;
}

}  // namespace pallimer::testing
