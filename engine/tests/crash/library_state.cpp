/*
 * Opens a library and writes its state as text, so that states can be compared as strings. An open
 * that fails or an integrity check that finds something ends the work early, with the reason as
 * the text. Otherwise the tables are read through SQL and the branches, tags and sequences
 * straight from the chunk store behind the connection. Whatever has no fixed order is sorted, so
 * that the text depends on what is stored and not on how it is laid out.
 */
#include "library_state.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "image_files.h"
#include "store_fixture.h"
#include "support/query_rows.h"

namespace crash {
namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Ends each line with a newline, so that the rows "a" and "b" give a different digest from the
// single row "ab".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string digestOf(const std::string& text) {
  ProllyHash hash;
  prollyHashCompute(text.data(), text.size(), &hash);
  return hex(hash);
}

// Describes one branch in one line. A working set that cannot be loaded is named in the text with
// its error instead of stopping the description, so it shows up as a difference. The loaded state
// is cleared on both ways out.
std::string branchText(ChunkStore* store, const ChunkStoreBranch& branch) {
  BranchState state;
  const int rc = btreeLoadBranchState(store, branch.name, 0, &state);
  std::string text = std::string("branch ") + branch.name + " head " + hex(branch.commitHash);
  if (rc != SQLITE_OK) {
    btreeClearBranchState(&state);
    return text + " unreadable working set: " + sqlite3_errstr(rc) + "\n";
  }
  ProllyHash headCatalog{};
  btreeLoadBranchHeadCatalog(store, branch.name, &headCatalog, nullptr);
  // A branch that never staged anything stages its head's tables.
  const ProllyHash staged = prollyHashIsEmpty(&state.staged) ? headCatalog : state.staged;
  text += " working " + hex(state.working) + " staged " + hex(staged);
  // The merge, conflict, violation and rebase parts appear only when set, so a branch with none of
  // them ends after its staged hash.
  if (state.mergeFlag != 0) text += " merging " + hex(state.mergeCommit);
  if (!prollyHashIsEmpty(&state.conflicts)) text += " conflicts " + hex(state.conflicts);
  if (!prollyHashIsEmpty(&state.violations)) text += " violations " + hex(state.violations);
  if (state.rebaseState != 0) {
    text += " rebase " + std::to_string(state.rebaseState) + " " + hex(state.rebaseCommit1) + " " +
            hex(state.rebaseCommit2);
  }
  btreeClearBranchState(&state);
  return text + "\n";
}

std::string refsText(ChunkStore* store) {
  const RefsState& refs = store->refs;
  std::string text = std::string("default ") + (refs.defaultBranch != nullptr ? refs.defaultBranch : "main") + "\n";
  std::vector<std::string> lines;
  for (int32_t i = 0; i < refs.branchCount; ++i) lines.push_back(branchText(store, refs.branches[i]));
  for (int32_t i = 0; i < refs.tagCount; ++i) {
    lines.push_back(std::string("tag ") + refs.tags[i].name + " " + hex(refs.tags[i].commitHash) + "\n");
  }
  for (int32_t i = 0; i < refs.sequenceCount; ++i) {
    lines.push_back(std::string("sequence ") + refs.sequences[i].name + " " +
                    std::to_string(refs.sequences[i].value) + "\n");
  }
  // The order of the arrays in the refs is not part of the state. The default branch was written
  // before and stays the first line.
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) text += line;
  return text;
}

// Each table's rows in order, as a count and a digest: rows of large blobs stay out of the text.
std::string tablesText(sqlite3* db) {
  std::string text;
  for (const std::string& table :
       rowsOf(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")) {
    std::vector<std::string> rows = rowsOf(db, "SELECT * FROM \"" + table + "\"");
    // The query gives no order of its own, so the rows are sorted as text before they are
    // digested.
    std::sort(rows.begin(), rows.end());
    text += "table " + table + " rows " + std::to_string(rows.size()) + " digest " + digestOf(joined(rows)) + "\n";
  }
  return text;
}

// Counts commits through the log of the branch the connection is on; with a single branch and no
// tag, no other ref can hold more.
bool onlyTheFirstCommit(sqlite3* db, const ChunkStore* store) {
  return store->refs.branchCount == 1 && store->refs.tagCount == 0 &&
         rowsOf(db, "SELECT count(*) FROM vask_log") == std::vector<std::string>{"1"};
}

}  // namespace

std::string libraryState(const std::filesystem::path& file) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owns the handle before the result is checked, because SQLite usually hands one out even when
  // the open fails, and it must be closed. The error message is copied into the result before that
  // close.
  const Connection db(opened, sqlite3_close);
  if (rc != SQLITE_OK) return std::string("does not open: ") + sqlite3_errmsg(opened);
  const std::vector<std::string> integrity = rowsOf(db.get(), "PRAGMA integrity_check");
  // A sound database answers with the single row "ok"; anything else is returned as the state.
  if (integrity != std::vector<std::string>{"ok"}) return "integrity check: " + joined(integrity);
  ProllyStore* store = prollyStoreOfBtree(db->aDb[0].pBt);
  if (store == nullptr) return "not a versioned library";
  const std::string tables = tablesText(db.get());
  // Both conditions are needed: a table not yet committed or a second commit already makes the
  // library more than new. A missing file ends here too, as the open creates it.
  if (tables.empty() && onlyTheFirstCommit(db.get(), &store->chunkStore)) return kNewLibrary;
  return refsText(&store->chunkStore) + tables;
}

// Writes the image afresh on each call, since opening a library may change its files; the scratch
// folder loses what it held before.
std::string imageState(const Image& image, const std::string& library, const std::filesystem::path& scratch) {
  writeImage(image, scratch);
  return libraryState(scratch / library);
}

}  // namespace crash
