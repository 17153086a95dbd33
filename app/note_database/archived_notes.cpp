// The archive: archived notes as the archive view lists them, and the fallback documents of notes
// archived blank, found in the changes of the notes along the history of a scratch copy.
#include <unordered_map>

#include "app/note_database/history_changes.h"
#include "app/note_database/legacy_scratch.h"
#include "document/semantic_document_codec.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

constexpr int kProgressInterval = 1000;  // virtual-machine instructions between progress calls
constexpr std::string_view kArchivedRowLabel = "archived note row";

// The scratch connection attached to the control, detached on every way out of the read, before
// the connection closes.
class Attachment {
 public:
  Attachment(sqlite3* handle, HistoryReadControl& control) : control_(control) { control_.attach(handle); }
  ~Attachment() { control_.detach(); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  HistoryReadControl& control_;
};

// The control's progress callback on the scratch connection, removed on every way out.
class ProgressWatch {
 public:
  ProgressWatch(sqlite3* handle, HistoryReadControl& control) : handle_(handle) {
    sqlite3_progress_handler(handle_, kProgressInterval, historyReadProgress, &control);
  }
  ~ProgressWatch() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

 private:
  sqlite3* handle_;
};

}  // namespace

std::vector<document::ArchivedNote> NoteDatabase::archivedNotes(const std::unordered_set<document::Uuid>& excluding) {
  requireCurrentSchema();
  std::vector<document::ArchivedNote> notes;
  for (const Row& row : runData("SELECT id, document, created_at, updated_at, archived_at FROM notes WHERE "
                                "archived_at IS NOT NULL ORDER BY archived_at DESC, id")) {
    if (row.size() < 5) throw Failure(Failure::MalformedRow{std::string(kArchivedRowLabel)});
    const document::Uuid id = uuid(row[0], "archive id");
    if (!row[1]) throw Failure(Failure::MalformedRow{std::string(kArchivedRowLabel)});
    const auto createdAt = date(row[2], "archive created_at");
    const auto updatedAt = date(row[3], "archive updated_at");
    const auto archivedAt = date(row[4], "archive archived_at");
    if (excluding.contains(id)) continue;
    auto decoded = document::SemanticDocumentCodec::decodeStored(*row[1]);
    if (!decoded) throw decoded.error();
    auto normalized = decoded->normalized();
    document::SemanticDocument shown = normalized ? std::move(*normalized) : std::move(*decoded);
    notes.push_back({document::Note{id, std::move(shown), createdAt, updatedAt}, archivedAt, std::nullopt});
  }
  return notes;
}

std::unordered_map<document::Uuid, document::SemanticDocument> NoteDatabase::fallbackDocuments(
    const std::vector<document::Uuid>& ids, const std::string& snapshot, HistoryReadControl* control) {
  struct FinishOnExit {
    HistoryReadControl* control;
    ~FinishOnExit() {
      if (control != nullptr) control->finish();
    }
  } finishOnExit{control};
  if (control != nullptr && control->isCancelled()) throw platform::CancelledError();

  const std::unordered_set<document::Uuid> wanted(ids.begin(), ids.end());
  if (wanted.empty()) return {};
  const auto scratch = LegacyScratch::open(snapshot);

  std::optional<Attachment> attachment;
  std::optional<ProgressWatch> watch;
  if (control != nullptr) {
    attachment.emplace(scratch->handle(), *control);
    if (control->isCancelled()) throw platform::CancelledError();
  }
  HistoryChanges changes(*scratch, wanted);
  if (control != nullptr) watch.emplace(scratch->handle(), *control);
  const auto checkCancelled = [control] {
    if (control != nullptr && control->isCancelled()) throw platform::CancelledError();
  };
  changes.read(checkCancelled);
  return changes.nearestWithContent(checkCancelled);
}

}  // namespace pallimer
