// Bringing back the notes a version-1 library archived by deleting them: each removed note as it
// was at its removal nearest the head of the current branch.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "app/note_database/archived_candidate.h"
#include "document/stored_timestamp.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

constexpr std::string_view kHistoryRowLabel = "legacy archive history row";
constexpr std::string_view kNoDiffTable = "no such table: vask_diff_notes";
constexpr std::string_view kWorkingSet = "WORKING";

using Positions = std::unordered_map<std::string, std::size_t>;

std::string utf8Cell(const std::optional<std::string>& cell, std::string_view label) {
  if (!cell || !document::utf8::isValid(*cell))
    throw NoteDatabase::Failure(NoteDatabase::Failure::MalformedRow{std::string(label)});
  return *cell;
}

// A hash the log does not list ranks behind every listed one.
std::size_t positionOf(const Positions& positions, const std::string& hash) {
  const auto found = positions.find(hash);
  return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
}

}  // namespace

// Numbers the commits in log order, then reduces the removal rows to one candidate per note: the
// removal with the lowest number. An unreadable row fails the whole recovery, even when its commit
// would be skipped as unreachable, because the cells are checked before the lookup.
std::vector<NoteDatabase::ArchivedCandidate> NoteDatabase::recoverLegacyArchives() {
  Positions positions;
  for (const auto& row : run("SELECT commit_hash FROM vask_log LIMIT -1")) {
    // The map's size before the insertion is the number, so the log's first commit gets 0 and the
    // next 1; a repeated hash keeps its first number.
    if (!row.empty() && row.front()) positions.emplace(*row.front(), positions.size());
  }
  if (positions.empty()) return {};

  std::vector<Row> removed;
  try {
    removed = runData(
        "SELECT from_id, from_text, from_created_at, from_updated_at, to_commit, to_commit_date FROM vask_diff_notes "
        "WHERE diff_type = 'removed'");
  } catch (const Failure& failure) {
    // No reachable commit ever held a notes table.
    if (std::string_view(failure.what()).find(kNoDiffTable) != std::string_view::npos) return {};
    throw;
  }

  std::vector<ArchivedCandidate> candidates;
  std::unordered_map<document::Uuid, std::size_t> candidateByID;
  for (const Row& row : removed) {
    if (row.size() < 6) throw Failure(Failure::MalformedRow{std::string(kHistoryRowLabel)});
    const document::Uuid id = uuid(row[0], "archive id");
    const std::string text = utf8Cell(row[1], kHistoryRowLabel);
    const std::string created = utf8Cell(row[2], "archive created_at");
    const std::string updated = utf8Cell(row[3], "archive updated_at");
    const std::string commit = utf8Cell(row[4], "archive commit");
    const std::string commitDate = utf8Cell(row[5], "archive commit date");
    const auto createdAt = document::parseTimestamp(created);
    const auto updatedAt = document::parseTimestamp(updated);
    const auto removedAt = document::parseTimestamp(commitDate);
    if (!createdAt || !updatedAt || !removedAt) throw Failure(Failure::MalformedRow{std::string(kHistoryRowLabel)});
    // Must come before the lookup: the working set is no commit of the log, so the deletion would
    // be skipped there as unreachable and its note silently lost.
    if (commit == kWorkingSet) {
      throw Failure(
          Failure::MalformedRow{"legacy archive has an uncommitted deletion; save or restore it before upgrading"});
    }
    const auto position = positions.find(commit);
    if (position == positions.end()) continue;  // not reachable from the head
    ArchivedCandidate candidate{
        id,      commit,  iso(*removedAt),
        created, updated, {id, document::SemanticDocument::legacy(text, id), *createdAt, *updatedAt}};
    // The map holds indexes into candidates, which stay valid because a nearer removal replaces
    // its entry in place. With removals at 5 and then 2, the first is appended and the second
    // overwrites it; a later one at 7 is dropped.
    const auto [kept, isNew] = candidateByID.emplace(id, candidates.size());
    if (isNew) {
      candidates.push_back(std::move(candidate));
    } else if (position->second < positionOf(positions, candidates[kept->second].hash)) {
      candidates[kept->second] = std::move(candidate);
    }
  }
  // Sorting moves the entries, so candidateByID must not be used from here on. Notes removed by
  // the same commit keep the order in which their ids were first met.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
    return positionOf(positions, a.hash) < positionOf(positions, b.hash);
  });
  return candidates;
}

}  // namespace pallimer
