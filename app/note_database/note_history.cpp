// A note's earlier versions: the current document column read on the library itself, the
// version-1 text column read on a scratch copy when a row of the note lacks a document, both
// ordered by the commit log.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/note_database/legacy_scratch.h"
#include "document/semantic_document_codec.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// The messages come from the one log read that also orders the versions: joined in SQL, vask_log
// would find each row's commit by walking from the head, once per history row. Ids are written in
// upper case, but older rows may hold another case: the id is matched in its stored form, upper and
// lower case, as the key the history table reads each commit's rows at, rather than through
// lower(id), which it can only test on every row of every commit.
constexpr std::string_view kDocumentPass =
    "SELECT commit_hash, commit_date, document FROM vask_history_notes WHERE id IN (?1, upper(?1), lower(?1))";
constexpr std::string_view kLegacyPass =
    "SELECT commit_hash, commit_date, text FROM vask_history_notes WHERE id IN (?1, upper(?1), lower(?1))";

std::string commitHash(const std::optional<std::string>& cell, std::string_view label) {
  if (!cell || !document::utf8::isValid(*cell)) throw NoteDatabase::Failure(NoteDatabase::Failure::MalformedRow{std::string(label)});
  return *cell;
}

}  // namespace

document::SemanticDocument NoteDatabase::legacyDocument(const std::string& bytes, const document::Uuid& id) {
  if (document::utf8::isValid(bytes)) return document::SemanticDocument::legacy(bytes, id);
  document::SemanticDocument opaque;
  opaque.version = 0;
  opaque.opaqueJSON = bytes;
  return opaque;
}

std::vector<NoteVersion> NoteDatabase::history(const document::Uuid& id) {
  requireCurrentSchema();
  const std::string binding = storedIDText(id);
  const auto dateOf = [](const std::optional<std::string>& cell) -> std::optional<document::NoteTime> {
    if (!cell) return std::nullopt;
    try {
      return date(cell, "date");
    } catch (const Failure&) {
      return std::nullopt;
    }
  };

  std::vector<NoteVersion> versions;
  // The copy shows the same rows with the version-1 text column beside the document: it can only
  // add versions for rows whose document is missing, which only a layout without that column left.
  bool documentMissing = false;
  for (const Row& row : runData(kDocumentPass, {binding})) {
    if (row.size() < 3) continue;
    std::string hash = commitHash(row[0], "history commit");
    if (!row[2]) {
      documentMissing = true;
      continue;
    }
    auto decoded = document::SemanticDocumentCodec::decodeStored(*row[2]);
    if (!decoded) throw decoded.error();
    versions.push_back({std::move(hash), {}, dateOf(row[1]), std::move(*decoded)});
  }

  if (documentMissing) {
    std::unordered_set<std::string> documentCommits;
    for (const auto& version : versions) documentCommits.insert(version.commitHash);
    withLegacyScratch([&](LegacyScratch& scratch) {
      for (const Row& row : scratch.queryData(kLegacyPass, {binding})) {
        if (row.size() < 3) continue;
        std::string hash = commitHash(row[0], "legacy history commit");
        if (documentCommits.contains(hash) || !row[2]) continue;
        versions.push_back({std::move(hash), {}, dateOf(row[1]), legacyDocument(*row[2], id)});
      }
    });
  }

  // A commit's position is its index in the whole log; one the log does not list comes last and
  // keeps an empty message.
  struct Listed {
    std::int64_t position;
    std::string message;
  };
  std::unordered_map<std::string, Listed> listed;
  std::int64_t index = 0;
  for (auto& commit : log(-1)) listed.emplace(std::move(commit.hash), Listed{index++, std::move(commit.message)});
  for (auto& version : versions) {
    if (const auto found = listed.find(version.commitHash); found != listed.end()) version.message = found->second.message;
  }
  const auto position = [&](const NoteVersion& version) {
    const auto found = listed.find(version.commitHash);
    return found == listed.end() ? std::numeric_limits<std::int64_t>::max() : found->second.position;
  };
  std::stable_sort(versions.begin(), versions.end(),
                   [&](const NoteVersion& a, const NoteVersion& b) { return position(a) < position(b); });
  return versions;
}

}  // namespace pallimer
