// The archive: archived notes as the archive view lists them, and the fallback documents of notes
// archived blank, found in one pass over the history of a scratch copy.
#include <limits>
#include <unordered_map>

#include "app/note_database/legacy_scratch.h"
#include "document/semantic_document_codec.h"
#include "document/utf8.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

constexpr int kProgressInterval = 1000;  // virtual-machine instructions between progress calls
constexpr std::string_view kArchivedRowLabel = "archived note row";
// All ids travel in one binding, a JSON array: no limit on host parameters however many there are.
// Each id is listed in upper and in lower case and in the case its row holds it in, so that the
// history table reads each commit's rows at those keys.
constexpr std::string_view kFallbackRows =
    "SELECT id, commit_hash, document, text FROM vask_history_notes WHERE id IN (SELECT value FROM json_each(?))";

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
  std::unordered_map<std::string, std::int64_t> order;
  std::int64_t number = 0;
  for (const Row& row : scratch->queryData("SELECT commit_hash FROM vask_log")) {
    if (!row.empty() && row.front()) order.emplace(document::utf8::repaired(*row.front()), number);
    ++number;
  }

  std::string idArray = "[";
  for (const auto& id : wanted) {
    if (idArray.size() > 1) idArray += ',';
    idArray += '"' + id.upperText() + "\",\"" + id.lowerText() + '"';
    // The stored form matched upper(id) to a UUID's text, so it holds nothing JSON must escape.
    const auto stored = scratch->queryData(kStoredIDQuery, {id.upperText(), id.lowerText()});
    if (!stored.empty() && !stored.front().empty() && stored.front().front()) {
      idArray += ",\"" + *stored.front().front() + '"';
    }
  }
  idArray += ']';
  if (control != nullptr) watch.emplace(scratch->handle(), *control);

  struct Choice {
    std::int64_t number;
    document::SemanticDocument document;
  };
  std::unordered_map<document::Uuid, Choice> chosen;
  // Rows are taken as the statement yields them: the notes' whole history is never held at once.
  scratch->forEachRow(kFallbackRows, {idArray}, [&](Row&& row) {
    if (control != nullptr && control->isCancelled()) throw platform::CancelledError();
    if (row.size() != 4 || !row[0] || !row[1]) return;
    const auto id = document::Uuid::parse(document::utf8::repaired(*row[0]));
    if (!id || !wanted.contains(*id)) return;
    const auto found = order.find(document::utf8::repaired(*row[1]));
    const std::int64_t commit = found == order.end() ? std::numeric_limits<std::int64_t>::max() : found->second;
    // Only a strictly nearer commit replaces a choice, so it is decided before any decoding.
    if (const auto choice = chosen.find(*id); choice != chosen.end() && choice->second.number <= commit) return;
    document::SemanticDocument document;
    if (row[2]) {
      auto decoded = document::SemanticDocumentCodec::decodeStored(*row[2]);
      if (!decoded) throw decoded.error();
      document = std::move(*decoded);
    } else if (row[3]) {
      document = legacyDocument(*row[3], *id);
    } else {
      return;
    }
    if (document.isContentEmpty()) return;  // blank; a document that cannot be edited is content
    chosen.insert_or_assign(*id, Choice{commit, std::move(document)});
  });

  std::unordered_map<document::Uuid, document::SemanticDocument> documents;
  for (auto& [id, choice] : chosen) documents.emplace(id, std::move(choice.document));
  return documents;
}

}  // namespace pallimer
