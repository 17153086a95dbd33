/*
 * Ties work done on SQLite connections to the file events it causes. The VFS collects events while
 * a step runs; then operation() feeds the new ones to the disk model, compares the model's files
 * with the folder's, and stores the library state. Problems are gathered as text and do not stop
 * the run.
 */
#include "recorded_library.h"

#include "image_files.h"
#include "library_state.h"

namespace crash {
namespace {

constexpr PowerLoss kNothingLost{FileFate::kKept, EntryFate::kKept, 0};

std::string sizesOf(const Image& image) {
  std::string text;
  for (const auto& [name, bytes] : image) text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

}  // namespace

RecordedLibrary::RecordedLibrary() : vfs_(std::make_unique<RecordingVfs>(folder_.file(""))) {}

RecordedLibrary::~RecordedLibrary() {
  // The body runs before the members are destroyed, so vfs_ still exists while its connections
  // close.
  for (sqlite3* db : connections_) sqlite3_close(db);
}

sqlite3* RecordedLibrary::connect() {
  sqlite3* db = nullptr;
  const std::string path = (vfs_->folder() / kLibrary).string();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, RecordingVfs::kName) !=
      SQLITE_OK) {
    problems_.push_back("a connection does not open: " + std::string(sqlite3_errmsg(db)));
  }
  // Kept even after a failed open, because SQLite usually hands back a handle that must still be
  // closed.
  connections_.push_back(db);
  return db;
}

void RecordedLibrary::disconnect(sqlite3* db) {
  sqlite3_close(db);
  std::erase(connections_, db);
}

void RecordedLibrary::operation(const std::string& description, const std::function<void()>& step) {
  step();
  const std::deque<FileEvent>& events = vfs_->events();
  // applied_ persists between operations, so an event is applied once: after five events, the next
  // operation starts at index 5.
  for (; applied_ < events.size(); ++applied_) disk_.apply(events[applied_]);
  const Image image = disk_.imageAfter(kNothingLost);
  const Image files = filesIn(vfs_->folder());
  if (image != files) {
    problems_.push_back("after " + description + " the folder's files differ from what the events built: found" +
                        sizesOf(files) + ", built" + sizesOf(image));
  }
  operations_.push_back({description, events.size(), imageState(image, kLibrary, scratch_.file(""))});
}

void RecordedLibrary::closeAll() {
  operation("close every connection", [this] {
    for (sqlite3* db : connections_) sqlite3_close(db);
    connections_.clear();
  });
}

RecordedRun RecordedLibrary::run() const {
  RecordedRun run{kLibrary, kNewLibrary, vfs_->events(), operations_, problems_};
  run.problems.insert(run.problems.end(), vfs_->misuses().begin(), vfs_->misuses().end());
  return run;
}

}  // namespace crash
