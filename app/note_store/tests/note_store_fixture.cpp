#include "app/note_store/tests/note_store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include "platform/async/next_turn.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {

void Gate::open() {
  open_ = true;
  auto waiters = std::exchange(waiters_, {});
  for (auto waiter : waiters) waiter.resume();
}

QCoro::Task<void> FakeNoteStoreDatabase::enter(std::string call) {
  co_await platform::NextTurn{};
  if (call.starts_with(library_->holdCall)) co_await library_->gate;
  library_->calls.push_back(call);
  if (library_->failNext && call.starts_with(library_->failingCall)) {
    const std::string text = *std::exchange(library_->failNext, std::nullopt);
    throw std::runtime_error(text);
  }
}

NoteStoreDatabase::State FakeNoteStoreDatabase::state(bool withNotes) const {
  State state;
  if (withNotes) state.notes = library_->stored;
  state.commits = library_->commits;
  state.hasUncommittedChanges = library_->uncommitted;
  state.engineLabel = "VaskMere fake";
  state.hasStoredNotes = library_->hasStoredNotes || !library_->stored.empty();
  return state;
}

void FakeNoteStoreDatabase::write(std::vector<document::Note> notes) {
  library_->savedLists.push_back(notes);
  if (notes != library_->stored) library_->uncommitted = true;
  library_->stored = std::move(notes);
}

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
  library_->uncommitted = true;
  commitPending(message);
  co_return state(false);
}

QCoro::Task<bool> FakeNoteStoreDatabase::save(std::vector<document::Note> notes, bool) {
  const std::string call = "save";
  co_await enter(call);
  write(std::move(notes));
  co_return library_->uncommitted;
}

QCoro::Task<NoteStoreDatabase::State> FakeNoteStoreDatabase::commit(std::vector<document::Note> notes,
                                                                    std::string message, bool) {
  const std::string call = "commit:" + message;
  co_await enter(call);
  if (library_->duringCommit) std::exchange(library_->duringCommit, nullptr)();
  write(std::move(notes));
  commitPending(message);
  co_return state(false);
}

QCoro::Task<std::vector<NoteCommit>> FakeNoteStoreDatabase::commits() {
  const std::string call = "commits";
  co_await enter(call);
  co_return library_->commits;
}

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

NoteStoreDatabaseOpener FakeOpener::opener() {
  return [this](std::string) -> QCoro::Task<std::shared_ptr<NoteStoreDatabase>> {
    ++opens;
    co_await platform::NextTurn{};
    co_await gate;
    if (failure) throw std::runtime_error(*failure);
    co_return std::make_shared<FakeNoteStoreDatabase>(library);
  };
}

void settle() {
  platform::testing::coreApplication();
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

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

document::SemanticDocument opaqueDocument() {
  document::SemanticDocument document;
  document.version = 9;
  document.opaqueJSON = R"({"version":9})";
  return document;
}

NoteStoreEnvironment Harness::environment(NoteStoreDatabaseOpener opener) {
  platform::testing::coreApplication();
  NoteStoreEnvironment environment;
  environment.clock = &clock;
  environment.now = [this] { return wallTime += std::chrono::seconds(1); };
  environment.analytics = &analytics;
  environment.openDatabase = opener ? std::move(opener) : fake.opener();
  environment.backups = backups;
  return environment;
}

std::unique_ptr<NoteStore> Harness::openStore() {
  const QString path = QDir::temp().filePath(QStringLiteral("pallimer-fake-library/notes.vaskmere"));
  auto store = std::make_unique<NoteStore>(environment(), QUrl::fromLocalFile(path), false);
  settle();
  return store;
}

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

}  // namespace pallimer::testing
