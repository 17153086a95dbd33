/*
 * Finds, for each wanted note, the first commit in log order at which its row had content, and
 * returns that document. The constructor numbers the commits, read() then loads first parents and
 * changed rows, and nearestWithContent() searches them, so the calls must come in that order.
 * Changes are kept per spelling of a note's ID as indexes into states_, and a row at a commit is
 * worked out by following first parents back to the latest change.
 */
#include "app/note_database/history_changes.h"

#include <utility>

#include "app/note_database/legacy_scratch.h"
#include "document/semantic_document_codec.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// The order of these rows is the numbering: the first one listed becomes commit 0, and a smaller
// number counts as nearer.
constexpr std::string_view kCommitOrder = "SELECT commit_hash FROM vask_log";
constexpr std::string_view kFirstParents =
    "SELECT commit_hash, parent_hash FROM vask_commit_ancestors WHERE parent_index = 0";
// Every commit's changed rows against its first parent; the working set's come first and are not
// a commit. All ids travel in one binding, in lower case: the rows hold them in any case.
constexpr std::string_view kChangedRows =
    "SELECT coalesce(to_id, from_id), to_commit, diff_type, to_document, to_text FROM vask_diff_notes "
    "WHERE lower(coalesce(to_id, from_id)) IN (SELECT value FROM json_each(?))";
// A commit without a parent has no change to list: its rows are read whole.
constexpr std::string_view kRootRows = "SELECT id, document, text FROM vask_history_notes WHERE commit_hash = ?";

// The memo also holds kNoRow and indexes into states_, so this value must differ from both.
constexpr std::int32_t kStateNotResolved = -2;

// Hashes are stored and looked up through the same repair; using raw bytes on one side could make
// a lookup miss.
std::string hashText(const std::string& bytes) { return document::utf8::repaired(bytes); }

}  // namespace

NoteDatabase::HistoryChanges::HistoryChanges(LegacyScratch& scratch, const std::unordered_set<document::Uuid>& wanted)
    : scratch_(scratch), wanted_(wanted) {
  std::int32_t number = 0;
  for (const Row& row : scratch_.queryData(kCommitOrder)) {
    if (!row.empty() && row.front()) numbers_.emplace(hashText(*row.front()), number);
    // Counted even when the hash is missing, so numbers stay equal to log positions and
    // firstParents_ has a slot for each.
    ++number;
  }
  firstParents_.assign(static_cast<std::size_t>(number), -1);
}

void NoteDatabase::HistoryChanges::read(const std::function<void()>& checkCancelled) {
  std::vector<std::int32_t> roots;
  for (const Row& row : scratch_.queryData(kFirstParents)) {
    checkCancelled();
    if (row.size() != 2 || !row[0]) continue;
    const auto commit = numbers_.find(hashText(*row[0]));
    if (commit == numbers_.end()) continue;
    if (!row[1]) {
      roots.push_back(commit->second);
      continue;
    }
    // A parent the log does not list holds nothing the read can reach.
    const auto parent = numbers_.find(hashText(*row[1]));
    // For an unlisted parent the slot stays -1, which ends the walk in stateAt() just as a root
    // does.
    if (parent != numbers_.end()) firstParents_[static_cast<std::size_t>(commit->second)] = parent->second;
  }

  std::string idArray = "[";
  for (const auto& id : wanted_) {
    if (idArray.size() > 1) idArray += ',';
    // UUID text holds hex digits and hyphens, so it needs no JSON escaping.
    idArray += '"' + id.lowerText() + '"';
  }
  idArray += ']';
  scratch_.forEachRow(kChangedRows, {idArray}, [&](Row&& row) {
    checkCancelled();
    if (row.size() != 5 || !row[1]) return;
    const auto commit = numbers_.find(hashText(*row[1]));
    if (commit == numbers_.end()) return;  // the working set
    addChange(row[0], commit->second, row[2] && *row[2] == "removed", std::move(row[3]), std::move(row[4]));
  });
  for (const std::int32_t root : roots) {
    std::string hash;
    // The map goes from hash to number, so the root's hash is found by scanning it. The query
    // returns that commit's rows for every note, and addChange() drops the unwanted ones.
    for (const auto& [text, number] : numbers_) {
      if (number == root) hash = text;
    }
    scratch_.forEachRow(kRootRows, {hash}, [&](Row&& row) {
      checkCancelled();
      if (row.size() != 3) return;
      addChange(row[0], root, false, std::move(row[1]), std::move(row[2]));
    });
  }
}

void NoteDatabase::HistoryChanges::addChange(const std::optional<std::string>& key, std::int32_t commit, bool removed,
                                             std::optional<std::string> document, std::optional<std::string> text) {
  if (!key) return;
  // Keyed by the ID's text as stored, so upper-case and lower-case spellings of one UUID are
  // separate keys that share an id.
  auto found = keys_.find(*key);
  if (found == keys_.end()) {
    const auto id = document::Uuid::parse(document::utf8::repaired(*key));
    if (!id || !wanted_.contains(*id)) return;
    found = keys_.emplace(*key, Key{*id, {}}).first;
  }
  // A removal is recorded as kNoRow instead of being left out; otherwise stateAt() would walk past
  // it and find the older row again.
  std::int32_t state = kNoRow;
  if (!removed) {
    state = static_cast<std::int32_t>(states_.size());
    states_.push_back({std::move(document), std::move(text), std::nullopt});
  }
  found->second.changes.insert_or_assign(commit, state);
}

// Walks first parents until it meets a remembered answer, a recorded change or the end of the
// line. With parents 0 to 2 to 5 and state 3 recorded at 5, asking for 0 returns 3 and remembers
// it for 0, 2 and 5, so asking for 2 next takes one step. `touched` collects the entries the
// caller must clear before another key.
std::int32_t NoteDatabase::HistoryChanges::stateAt(const Key& key, std::int32_t commit, std::vector<std::int32_t>& memo,
                                                   std::vector<std::int32_t>& touched) const {
  std::vector<std::int32_t> path;
  std::int32_t at = commit;
  std::int32_t state = kNoRow;
  for (;;) {
    if (memo[static_cast<std::size_t>(at)] != kStateNotResolved) {
      state = memo[static_cast<std::size_t>(at)];
      break;
    }
    path.push_back(at);
    if (const auto change = key.changes.find(at); change != key.changes.end()) {
      state = change->second;
      break;
    }
    at = firstParents_[static_cast<std::size_t>(at)];
    if (at < 0) break;
  }
  for (const std::int32_t visited : path) {
    memo[static_cast<std::size_t>(visited)] = state;
    touched.push_back(visited);
  }
  return state;
}

const std::optional<document::SemanticDocument>& NoteDatabase::HistoryChanges::content(State& state,
                                                                                      const document::Uuid& id) {
  // The outer optional says whether the row was worked out, the inner one whether it has content.
  // A blank row is therefore decoded once as well.
  if (state.decoded) return *state.decoded;
  std::optional<document::SemanticDocument> document;
  if (state.document) {
    auto decoded = document::SemanticDocumentCodec::decodeStored(*state.document);
    // One undecodable document ends the whole search with its error; the text column is not tried
    // instead.
    if (!decoded) throw decoded.error();
    document = std::move(*decoded);
  } else if (state.text) {
    document = legacyDocument(*state.text, id);
  }
  // Blank: a document that cannot be edited is content.
  if (document && document->isContentEmpty()) document.reset();
  state.decoded = std::move(document);
  return *state.decoded;
}

std::unordered_map<document::Uuid, document::SemanticDocument> NoteDatabase::HistoryChanges::nearestWithContent(
    const std::function<void()>& checkCancelled) {
  // The pointers lead into keys_ and states_, so neither may gain entries until the documents are
  // copied out below.
  struct Choice {
    std::int32_t commit;
    const std::string* key;
    const document::SemanticDocument* document;
  };
  std::unordered_map<document::Uuid, Choice> chosen;
  std::vector<std::int32_t> memo(firstParents_.size(), kStateNotResolved);
  std::vector<std::int32_t> touched;
  for (const auto& [text, key] : keys_) {
    checkCancelled();
    // Another key of the note already chosen bounds the commits worth reading.
    const auto earlier = chosen.find(key.id);
    // With the note chosen at commit 4 under "a1", the key "A1" sorts first and searches 0 to 4,
    // so it can win a tie; a larger key searches 0 to 3. The result thus does not depend on the
    // order of keys_.
    const std::int32_t last = earlier == chosen.end() ? static_cast<std::int32_t>(firstParents_.size()) - 1
                                                      : earlier->second.commit - (text < *earlier->second.key ? 0 : 1);
    for (std::int32_t commit = 0; commit <= last; ++commit) {
      const std::int32_t state = stateAt(key, commit, memo, touched);
      // A note removed at commit 0 but present at commit 1 is passed over here and found on the
      // next turn.
      if (state == kNoRow) continue;
      const auto& document = content(states_[static_cast<std::size_t>(state)], key.id);
      if (!document) continue;
      // Rows of one commit come in key order: on the same commit the smaller key is met first.
      chosen.insert_or_assign(key.id, Choice{commit, &text, &*document});
      break;
    }
    // Answers hold for one key, so they are cleared before the next; clearing just the visited
    // entries spares a pass over the whole log.
    for (const std::int32_t visited : touched) memo[static_cast<std::size_t>(visited)] = kStateNotResolved;
    touched.clear();
  }
  std::unordered_map<document::Uuid, document::SemanticDocument> documents;
  // Notes without content at any listed commit are absent from the result.
  for (const auto& [id, choice] : chosen) documents.emplace(id, *choice.document);
  return documents;
}

}  // namespace pallimer
