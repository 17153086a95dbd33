// Archive, retire and restore: the moves of notes between live, archived and gone, each one write
// transaction with at most one engine commit. Retire and restore need the last document with
// content of blank notes from committed history; that is read on reader connections before the
// write lock, and re-checked under it (the blank-history transaction).
#include <algorithm>
#include <unordered_map>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "document/unicode_text.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// Archives, retires and restores notes by checking and changing their rows under one write lock.
// archive goes straight into its transaction; retire and restore go through
// withBlankHistoryTransaction, which lists the blank notes in question, reads their history on
// separate connections and hands the step a map from id to the last document with content. Once
// the lock is held, the candidates and the head commit are read again; a difference that matters
// ends the attempt with HistoryChanged before the step has written anything. The steps still test
// each row themselves, because the map speaks only of history, not of what the row holds now.
constexpr int kBlankHistoryAttempts = 3;
constexpr std::string_view kHistoryMovedRepeatedly =
    "committed history changed repeatedly during lifecycle operation; retry";

// An attempt's pre-read is stale; never leaves the blank-history transaction.
struct HistoryChanged {};

bool isBlankText(const std::string& text) { return document::unicode::allScalars(text, document::unicode::isWhiteSpace); }

// The candidate test of a stored note: nothing opaque, no mark anywhere, no visible text. Kept
// apart from the step test on purpose: a document of an unknown version passes this one.
bool isBlankCandidate(const document::SemanticDocument& document) {
  if (document.opaqueJSON) return false;
  for (const auto& container : document.containers) {
    for (const auto& run : container.runs) {
      // One marked run settles it, even when the run covers nothing but white space.
      if (!run.marks.empty()) return false;
    }
  }
  return isBlankText(document.plainText());
}

// The step test: an editable document without visible text (SemanticDocument::isContentEmpty). A
// document that cannot be edited is always content.
bool isBlankStep(const document::SemanticDocument& document) { return document.isContentEmpty(); }

// Turns the codec's error result into an exception. Inside a lifecycle step it passes the retry
// loop, which catches HistoryChanged alone, so an undecodable document fails the operation at
// once.
document::SemanticDocument decodeStored(const std::string& stored) {
  auto decoded = document::SemanticDocumentCodec::decodeStored(stored);
  if (!decoded) throw decoded.error();
  return std::move(*decoded);
}

document::NoteTime now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// Null when there is no row, no column or an SQL NULL in the first cell. The pointer reaches into
// rows, so rows must stay alive and unchanged while it is used.
const std::string* firstCell(const std::vector<NoteDatabase::Row>& rows) {
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return nullptr;
  return &*rows.front().front();
}

}  // namespace

// Keeps the first occurrence of each id in the order given: A, B, A becomes A, B. The lifecycle
// methods rely on it to handle a note once per request.
std::vector<document::Uuid> NoteDatabase::unique(const std::vector<document::Uuid>& ids) {
  std::vector<document::Uuid> result;
  std::unordered_set<document::Uuid> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) result.push_back(id);
  }
  return result;
}

// The result owns a connection of its own, apart from db_: one from readerOpener_ when that is
// set, else a new one on the same path. readHead and lastNonEmptyDocument each open one per call
// and drop it when the read ends.
std::unique_ptr<NoteDatabase> NoteDatabase::openReader() {
  auto connection = readerOpener_ ? readerOpener_(path_) : std::make_unique<Vaskmere>(path_);
  return std::unique_ptr<NoteDatabase>(new NoteDatabase(std::move(connection), path_));
}

// Absent when the log is empty. Two absent heads compare equal, so a library without commits
// passes the head check below.
std::optional<std::string> NoteDatabase::readHead() {
  const auto head = openReader()->log(1);
  if (head.empty()) return std::nullopt;
  return head.front().hash;
}

// history sorts versions by their place in the log, whose first entry is the head, so the first
// version with content is the latest one. Absent means that no version of the note had any.
std::optional<document::SemanticDocument> NoteDatabase::lastNonEmptyDocument(const document::Uuid& id) {
  auto versions = openReader()->history(id);
  for (auto& version : versions) {
    if (!isBlankStep(version.document)) return std::move(version.document);
  }
  return std::nullopt;
}

// A null or unparseable id is passed over instead of failing the read. To requireLifecycleTargets
// such a row therefore counts as missing.
std::vector<document::Uuid> NoteDatabase::readIDs(const std::vector<Row>& rows) {
  std::vector<document::Uuid> ids;
  for (const Row& row : rows) {
    if (row.empty() || !row.front()) continue;
    if (const auto id = document::Uuid::parse(document::utf8::repaired(*row.front()))) ids.push_back(*id);
  }
  return ids;
}

// Compares parsed ids, so the letter case of a stored id does not matter. Callers run it inside
// their write transaction; checked earlier, a row could disappear before the update.
void NoteDatabase::requireLifecycleTargets(const std::vector<document::Uuid>& request) {
  requireCurrentSchema();
  const auto all = readIDs(runAmongIDs("SELECT id FROM notes WHERE", request));
  const std::unordered_set<document::Uuid> existing(all.begin(), all.end());
  for (const auto& id : request) {
    if (!existing.contains(id)) throw Failure(Failure::MissingLifecycleTarget{id});
  }
}

// Every requested id must have a row, or the call throws and archives none. Ids already archived
// are left alone: with A live and B archived, only A is stamped and the result is true; with B
// alone there is no commit and the result is false.
bool NoteDatabase::archive(const std::vector<document::Uuid>& ids, std::string_view message) {
  const auto request = unique(ids);
  if (request.empty()) return false;
  bool archived = false;
  inWriteTransaction([&] {
    requireLifecycleTargets(request);
    const auto liveIDs = readIDs(runAmongIDs("SELECT id FROM notes WHERE archived_at IS NULL AND", request));
    const std::unordered_set<document::Uuid> live(liveIDs.begin(), liveIDs.end());
    std::vector<document::Uuid> targets;
    std::ranges::copy_if(request, std::back_inserter(targets), [&](const auto& id) { return live.contains(id); });
    if (targets.empty()) return;
    const std::string stamp = iso(now());
    for (const auto& id : targets) {
      runData("UPDATE notes SET archived_at = ? WHERE id = ? AND archived_at IS NULL", {stamp, storedIDText(id)});
    }
    db_->commit(message, true);
    archived = true;
  });
  return archived;
}

// Reads and decodes every row of the chosen archive state before it filters, so a malformed row
// fails the call even when other ids were asked for. Absent ids mean no restriction, while an
// empty set matches nothing.
std::vector<document::Uuid> NoteDatabase::candidates(const std::optional<std::unordered_set<document::Uuid>>& ids,
                                                     bool archived,
                                                     const std::unordered_set<document::Uuid>& excluding) {
  requireCurrentSchema();
  const std::string sql = std::string("SELECT id, document, created_at, updated_at FROM notes WHERE archived_at IS ") +
                          (archived ? "NOT NULL" : "NULL");
  std::vector<document::Uuid> kept;
  for (const Row& row : runData(sql)) {
    const document::Note note = noteFrom(row);
    if (!isBlankCandidate(note.document) || excluding.contains(note.id)) continue;
    if (ids && !ids->contains(note.id)) continue;
    kept.push_back(note.id);
  }
  return kept;
}

// Runs step in a write transaction with history that is still current at that moment. The slow
// history reads happen before the lock is taken, and the checks under it decide whether they can
// be used. Failures other than HistoryChanged leave at once, without another attempt.
template <typename Result>
Result NoteDatabase::withBlankHistoryTransaction(const std::optional<std::unordered_set<document::Uuid>>& ids,
                                                 bool archived, const std::unordered_set<document::Uuid>& excluding,
                                                 const std::function<Result(const FallbackMap&)>& step) {
  for (int attempt = 0; attempt < kBlankHistoryAttempts; ++attempt) {
    // Filled inside the transaction but returned only after it has closed, so a failure while
    // closing it is never reported as a result. Both callbacks either fill it or throw, which is
    // why it can be dereferenced unchecked.
    std::optional<Result> result;
    try {
      const auto earlier = candidates(ids, archived, excluding);
      if (earlier.empty()) {
        // No history was consulted here, so the head need not be compared. A candidate that
        // appeared since the first look does need its history, which takes a new attempt.
        inWriteTransaction([&] {
          if (!candidates(ids, archived, excluding).empty()) throw HistoryChanged{};
          result.emplace(step(FallbackMap{}));
        });
        return std::move(*result);
      }
      // The head has to be read before the histories. A commit that lands during those reads then
      // shows as a different head under the lock; read afterwards, the head would match and hide
      // it.
      const auto earlierHead = readHead();
      FallbackMap history;
      // A note without earlier content gets an entry too, with no document in it. The check under
      // the lock can so tell a note that was looked up from one that was not.
      for (const auto& id : earlier) history.emplace(id, HistoricalFallback{lastNonEmptyDocument(id)});
      inWriteTransaction([&] {
        const auto current = candidates(ids, archived, excluding);
        if (readHead() != earlierHead) throw HistoryChanged{};
        // Only new candidates matter. With A and B read earlier, finding just A now is fine, since
        // the extra entry goes unused; finding A and C starts over, because C's history was never
        // read.
        for (const auto& id : current) {
          if (!history.contains(id)) throw HistoryChanged{};
        }
        result.emplace(step(history));
      });
      return std::move(*result);
    } catch (const HistoryChanged&) {
      // The frame rolled back; the next attempt reads everything again.
    }
  }
  throw Failure(Failure::Sql{std::string(kHistoryMovedRepeatedly)});
}

NoteRetirement NoteDatabase::retire(const std::vector<document::Uuid>& ids, std::string_view message) {
  if (ids.empty()) return {};
  const auto request = unique(ids);
  const std::unordered_set<document::Uuid> wanted(request.begin(), request.end());
  return withBlankHistoryTransaction<NoteRetirement>(
      wanted, false, {}, [&](const FallbackMap& history) { return retireUnlocked(request, message, history); });
}

// Must run inside the caller's write transaction, as it reads rows and then changes them on the
// strength of what it read.
NoteRetirement NoteDatabase::retireUnlocked(const std::vector<document::Uuid>& ids, std::string_view message,
                                            const FallbackMap& history) {
  const std::string stamp = iso(now());
  NoteRetirement retirement;
  std::unordered_map<document::Uuid, std::string> stored;
  for (const auto& id : ids) {
    // The id's text is looked up once and kept, so the later DELETE or UPDATE addresses the same
    // row as this read.
    const std::string& text = stored.emplace(id, storedIDText(id)).first->second;
    const auto rows = runData("SELECT document, archived_at FROM notes WHERE id = ?", {text});
    // An id without a row is reported as skipped; archive and restore throw for it.
    if (rows.empty() || rows.front().size() < 2 || !rows.front()[0] || rows.front()[1]) {
      retirement.skipped.insert(id);
      continue;
    }
    if (!isBlankStep(decodeStored(*rows.front()[0]))) {
      retirement.skipped.insert(id);
      continue;
    }
    const auto fallback = history.find(id);
    if (fallback != history.end() && fallback->second.document) {
      retirement.archived.insert(id);
    } else {
      retirement.deleted.insert(id);
    }
  }
  // Rows change only after every id has been sorted, so a document that fails to decode stops the
  // retirement before its first write.
  for (const auto& id : retirement.deleted) runData("DELETE FROM notes WHERE id = ?", {stored.at(id)});
  for (const auto& id : retirement.archived) {
    runData("UPDATE notes SET archived_at = ? WHERE id = ?", {stamp, stored.at(id)});
  }
  // Deleting a note that was never committed leaves nothing to commit: the retirement is done all
  // the same.
  if ((!retirement.deleted.empty() || !retirement.archived.empty()) && hasUncommittedChanges()) {
    db_->commit(message, true);
  }
  return retirement;
}

// False when the request is empty or none of its notes is archived; an id without a row throws.
// Notes that are already live are passed over.
bool NoteDatabase::restore(const std::vector<document::Uuid>& ids, std::string_view message) {
  const auto request = unique(ids);
  if (request.empty()) return false;
  const std::unordered_set<document::Uuid> wanted(request.begin(), request.end());
  // An opaque document is written as stored only when the codec reads those bytes back: the opaque
  // form of a version-1 text that was not UTF-8 holds bytes that are not JSON, and one such row
  // would make every load of the library fail. That text comes back as a plain document of the
  // text with each malformed sequence replaced.
  const auto restoredText = [](const document::SemanticDocument& replacement, const document::Uuid& id) {
    if (!replacement.opaqueJSON) return canonicalJSON(replacement);
    if (document::SemanticDocumentCodec::decodeStored(*replacement.opaqueJSON)) return *replacement.opaqueJSON;
    return canonicalJSON(document::SemanticDocument::legacy(document::utf8::repaired(*replacement.opaqueJSON), id));
  };
  return withBlankHistoryTransaction<bool>(wanted, true, {}, [&](const FallbackMap& history) {
    requireLifecycleTargets(request);
    const auto archivedIDs = readIDs(runAmongIDs("SELECT id FROM notes WHERE archived_at IS NOT NULL AND", request));
    const std::unordered_set<document::Uuid> archived(archivedIDs.begin(), archivedIDs.end());
    std::vector<document::Uuid> targets;
    std::ranges::copy_if(request, std::back_inserter(targets), [&](const auto& id) { return archived.contains(id); });
    if (targets.empty()) return false;

    std::unordered_map<document::Uuid, std::string> stored;
    std::unordered_map<document::Uuid, std::string> replacements;
    for (const auto& id : targets) {
      const std::string& text = stored.emplace(id, storedIDText(id)).first->second;
      const auto rows = runData("SELECT document FROM notes WHERE id = ?", {text});
      // Hides the map of id texts of the same name until the end of the loop body; here it is the
      // row's document.
      const std::string* stored = firstCell(rows);
      if (stored == nullptr || !isBlankStep(decodeStored(*stored))) continue;
      const auto fallback = history.find(id);
      if (fallback == history.end() || !fallback->second.document) continue;
      replacements.emplace(id, restoredText(*fallback->second.document, id));
    }

    const std::string stamp = iso(now());
    for (const auto& id : targets) {
      // Only a note that gets its old content back counts as edited and receives a new updated_at.
      // Others return with their document and time untouched, also blank ones for which history
      // had nothing.
      if (const auto replacement = replacements.find(id); replacement != replacements.end()) {
        runData("UPDATE notes SET archived_at = NULL, document = ?, updated_at = ? WHERE id = ?",
                {replacement->second, stamp, stored.at(id)});
      } else {
        runData("UPDATE notes SET archived_at = NULL WHERE id = ? AND archived_at IS NOT NULL", {stored.at(id)});
      }
    }
    db_->commit(message, true);
    return true;
  });
}

}  // namespace pallimer
