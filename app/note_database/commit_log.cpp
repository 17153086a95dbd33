// The library's commit log as NoteCommit values, newest first.
#include "app/note_database/note_database.h"
#include "document/stored_timestamp.h"

namespace pallimer {

std::vector<NoteCommit> NoteDatabase::log(std::int64_t limit) {
  // The limit is part of the text: an integer cannot change what the statement does.
  const auto rows = run("SELECT commit_hash, message, date, committer FROM vask_log LIMIT " + std::to_string(limit));
  std::vector<NoteCommit> commits;
  commits.reserve(rows.size());
  for (const Row& row : rows) {
    if (row.size() < 4 || !row[0]) continue;
    NoteCommit commit{*row[0], row[1].value_or(""), std::nullopt, row[3].value_or("")};
    if (row[2]) commit.date = document::parseTimestamp(*row[2]);
    commits.push_back(std::move(commit));
  }
  return commits;
}

}  // namespace pallimer
