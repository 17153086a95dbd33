// The recorded states of some notes along the history of a scratch copy, read as what changed
// instead of every row of every commit: each commit's state of a note is the one its first parent
// holds unless the commit changed that row, so the rows the history table would list come from the
// commits' changes against their first parents (vask_diff_notes), the first parents
// (vask_commit_ancestors) and the rows of the commits without a parent. The work follows the
// history's changes, not the number of commits times the number of notes asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/note_database/note_database.h"

namespace pallimer {

class NoteDatabase::HistoryChanges {
 public:
  // Reads the commit order (vask_log: head first, then breadth first through the parents).
  HistoryChanges(LegacyScratch& scratch, const std::unordered_set<document::Uuid>& wanted);

  // Reads the first parents and the changed rows of the wanted notes; checkCancelled runs between
  // rows.
  void read(const std::function<void()>& checkCancelled);

  // For each wanted note, the document with content of the commit nearest the head in the log's
  // order among the commits whose row of the note holds one (rows of one commit in key order);
  // blank and absent ones are left out. A stored document that does not decode fails the read
  // when it is met before the chosen one.
  std::unordered_map<document::Uuid, document::SemanticDocument> nearestWithContent(
      const std::function<void()>& checkCancelled);

 private:
  // One recorded row of a note: its document, or its version-1 text, or neither.
  struct State {
    std::optional<std::string> document;
    std::optional<std::string> text;
    // Decoded on first use: absent when blank (or holding neither column).
    std::optional<std::optional<document::SemanticDocument>> decoded;
  };
  static constexpr std::int32_t kNoRow = -1;
  // The rows of one stored key of a note: where it changed, by commit number, to which state
  // (kNoRow: removed).
  struct Key {
    document::Uuid id;
    std::unordered_map<std::int32_t, std::int32_t> changes;
  };

  void addChange(const std::optional<std::string>& key, std::int32_t commit, bool removed,
                 std::optional<std::string> document, std::optional<std::string> text);
  // The state the key holds in each commit, walking first parents to the nearest change.
  std::int32_t stateAt(const Key& key, std::int32_t commit, std::vector<std::int32_t>& memo,
                       std::vector<std::int32_t>& touched) const;
  const std::optional<document::SemanticDocument>& content(State& state, const document::Uuid& id);

  LegacyScratch& scratch_;
  const std::unordered_set<document::Uuid>& wanted_;
  std::unordered_map<std::string, std::int32_t> numbers_;  // commit hash to its number in the log
  std::vector<std::int32_t> firstParents_;                // by commit number; -1 for none
  std::unordered_map<std::string, Key> keys_;              // by the key text the rows hold
  std::vector<State> states_;
};

}  // namespace pallimer
