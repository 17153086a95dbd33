#include "app/note_database/note_database_worker.h"

#include <filesystem>
#include <unordered_map>

namespace pallimer {
namespace {

constexpr std::int64_t kCommitListLength = 200;

struct OpenedLibrary {
  std::unique_ptr<NoteDatabase> database;
  std::string engineLabel;
};

OpenedLibrary openLibrary(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    // validated here before it is opened
  }
  auto database = std::make_unique<NoteDatabase>(path);
  std::string label = "VaskMere " + database->version() + " \u00B7 " + database->engine();
  return {std::move(database), std::move(label)};
}

}  // namespace

QCoro::Task<std::unique_ptr<NoteDatabaseWorker>> NoteDatabaseWorker::open(std::string path) {
  auto executor = std::make_unique<platform::SerialExecutor>("NoteDatabase");
  // Jobs are named before they are awaited: GCC 12 destroys a lambda temporary inside co_await twice.
  auto job = [path = std::move(path)] { return openLibrary(path); };
  OpenedLibrary opened = co_await executor->run(std::move(job));
  co_return std::unique_ptr<NoteDatabaseWorker>(
      new NoteDatabaseWorker(std::move(executor), std::move(opened.database), std::move(opened.engineLabel)));
}

NoteDatabaseWorker::NoteDatabaseWorker(std::unique_ptr<platform::SerialExecutor> executor,
                                       std::unique_ptr<NoteDatabase> database, std::string engineLabel)
    : database_(std::move(database)), cachedEngineLabel_(std::move(engineLabel)), executor_(std::move(executor)) {}

NoteDatabaseWorker::~NoteDatabaseWorker() = default;

std::vector<document::Note> NoteDatabaseWorker::withoutRetired(const std::vector<document::Note>& notes) const {
  std::vector<document::Note> kept;
  kept.reserve(notes.size());
  for (const auto& note : notes) {
    if (!retiredIDs_.contains(note.id)) kept.push_back(note);
  }
  return kept;
}

void NoteDatabaseWorker::saveSnapshot(const std::vector<document::Note>& notes) {
  const std::vector<document::Note> kept = withoutRetired(notes);
  database_->inWriteTransaction([&] { database_->syncUnlocked(kept, savedNotes_); });
  // Only a write that held is remembered; the notes missing from the list keep their entries.
  std::unordered_map<document::Uuid, document::Note> byID;
  byID.reserve(savedNotes_.size() + kept.size());
  for (auto& note : savedNotes_) byID.insert_or_assign(note.id, std::move(note));
  for (const auto& note : kept) byID.insert_or_assign(note.id, note);
  savedNotes_.clear();
  for (auto& [id, note] : byID) savedNotes_.push_back(std::move(note));
}

NoteDatabaseWorker::State NoteDatabaseWorker::committedState() {
  State state;
  state.commits = database_->log(kCommitListLength);
  state.hasUncommittedChanges = database_->hasUncommittedChanges();
  state.engineLabel = cachedEngineLabel_;
  state.hasStoredNotes = !savedNotes_.empty();
  return state;
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::loadState() {
  auto job = [this] {
    State state;
    state.notes = database_->loadNotes();
    savedNotes_ = database_->loadAllNotes();
    state.commits = database_->log(kCommitListLength);
    state.hasUncommittedChanges = database_->hasUncommittedChanges();
    state.engineLabel = cachedEngineLabel_;
    state.hasStoredNotes = !savedNotes_.empty();
    return state;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commitInitialContents(std::vector<document::Note> notes,
                                                                                 std::string message) {
  auto job = [this, notes = std::move(notes), message = std::move(message)] {
    std::vector<document::Note> kept = withoutRetired(notes);
    database_->commitInitialContents(kept, savedNotes_, message);
    savedNotes_ = std::move(kept);
    return committedState();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::save(std::vector<document::Note> notes, bool /*preservingExisting*/) {
  auto job = [this, notes = std::move(notes)] {
    saveSnapshot(notes);
    return database_->hasUncommittedChanges();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commit(std::vector<document::Note> notes,
                                                                  std::string message, bool /*preservingExisting*/) {
  auto job = [this, notes = std::move(notes), message = std::move(message)] {
    saveSnapshot(notes);
    database_->commitIfChanged(message);
    return committedState();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::vector<NoteCommit>> NoteDatabaseWorker::commits() {
  auto job = [this] { return database_->log(kCommitListLength); };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::optional<std::string>> NoteDatabaseWorker::checkpoint(std::string message) {
  auto job = [this, message = std::move(message)]() -> std::optional<std::string> {
    if (auto hash = database_->commitIfChanged(message)) return hash;
    const auto head = database_->log(1);
    if (head.empty()) return std::nullopt;
    return head.front().hash;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::optional<document::Note>> NoteDatabaseWorker::activeNote(document::Uuid id) {
  auto job = [this, id]() -> std::optional<document::Note> {
    for (auto& note : database_->loadNotes()) {
      if (note.id == id) return std::move(note);
    }
    return std::nullopt;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::hasCompletedLegacyImport() {
  auto job = [this] { return database_->hasCompletedLegacyImport(); };
  co_return co_await executor_->run(std::move(job));
}

}  // namespace pallimer
