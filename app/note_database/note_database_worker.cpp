#include "app/note_database/note_database_worker.h"

#include <filesystem>
#include <unordered_map>

#include "app/library_backup/library_recovery_validator.h"

namespace pallimer {
namespace {

constexpr std::int64_t kCommitListLength = 200;

struct OpenedLibrary {
  std::unique_ptr<NoteDatabase> database;
  std::string engineLabel;
};

OpenedLibrary openLibrary(const std::string& path) {
  // An existing file is checked read-only first, so a damaged library is refused untouched.
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(QString::fromStdString(path)));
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

void NoteDatabaseWorker::dropRetired(std::vector<document::Note>& notes) const {
  if (retiredIDs_.empty()) return;
  std::erase_if(notes, [&](const document::Note& note) { return retiredIDs_.contains(note.id); });
}

std::vector<document::Note> NoteDatabaseWorker::savedNoteList() const {
  std::vector<document::Note> list;
  list.reserve(savedNotes_.size());
  for (const auto& [id, note] : savedNotes_) list.push_back(note);
  return list;
}

void NoteDatabaseWorker::saveSnapshot(std::vector<document::Note> notes) {
  dropRetired(notes);
  std::vector<const document::Note*> changed;
  for (const auto& note : notes) {
    const auto saved = savedNotes_.find(note.id);
    if (saved == savedNotes_.end() || !(saved->second == note)) changed.push_back(&note);
  }
  database_->inWriteTransaction([&] { database_->writeChangedNotes(changed); });
  // Only a write that held is remembered; the notes missing from the list keep their entries, and
  // the unchanged ones are equal to theirs already.
  for (const document::Note* note : changed) savedNotes_.insert_or_assign(note->id, *note);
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
    // One read gives both the live notes and every stored row.
    State state;
    std::unordered_map<document::Uuid, document::Note> all;
    for (auto& stored : database_->loadStoredNotes()) {
      if (stored.live) state.notes.push_back(stored.note);
      all.insert_or_assign(stored.note.id, std::move(stored.note));
    }
    savedNotes_ = std::move(all);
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
  auto job = [this, notes = std::move(notes), message = std::move(message)]() mutable {
    dropRetired(notes);
    database_->commitInitialContents(notes, savedNoteList(), message);
    savedNotes_.clear();
    for (auto& note : notes) savedNotes_.insert_or_assign(note.id, std::move(note));
    return committedState();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::save(std::vector<document::Note> notes, bool /*preservingExisting*/) {
  auto job = [this, notes = std::move(notes)]() mutable {
    saveSnapshot(std::move(notes));
    return database_->hasUncommittedChanges();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commit(std::vector<document::Note> notes,
                                                                  std::string message, bool /*preservingExisting*/) {
  auto job = [this, notes = std::move(notes), message = std::move(message)]() mutable {
    saveSnapshot(std::move(notes));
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
