// vask_fetch(remote [, branch]) and vask_push(remote, branch [, '--force']).
#include <cstring>
#include <string>

#include "remote/remote_refs.h"
#include "remote/remote_sql.h"
#include "remote/transfer.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/system_table.h"

namespace {

// Fetches from and pushes to a remote that is looked up by name. Both entry points check their
// arguments, bring the connection up to date, open the remote, run the transfer, and then set 0 or
// an error. A fetch without a branch first lists the remote's branches, then opens the remote
// again for each one. An opened remote is closed once on every path and is told the outcome code,
// either directly or through reportRemoteFailure.
constexpr const char* kBranchMissing = "fetch failed: branch not found on remote";
constexpr const char* kRefsUnreadable = "failed to read remote refs";

// Fails the call after a remote operation: the remote's text (which the remote owns), else the
// given one.
void reportRemoteFailure(sqlite3_context* context, sqlite3* db, VaskmereRemote* remote, int rc,
                         const char* remoteText, const char* fallback) {
  // A copy: an HTTP remote's text goes with the remote.
  const std::string text = remoteText != nullptr ? remoteText : fallback != nullptr ? fallback : "";
  // From here on only the copy may be used. With neither text the copy is empty, and null is
  // passed on so that the report rests on the code alone.
  remoteSqlClose(remote, rc);
  (void)remoteSqlResultError(context, db, rc, text.empty() ? nullptr : text.c_str());
}

// The remote's branch names in blob order, checked as fetch checks refs (sqlite3_malloc array of
// sqlite3_malloc texts; the caller frees both).
int readBranchNames(VaskmereRemote* remote, char*** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  // Zeroed so that the release at the end has defined contents even when the read fails early.
  RefsState refs{};
  int rc = remoteReadRefs(remote, &refs);
  // A remote without branches leaves a null array and a count of 0, and still succeeds.
  if (rc == SQLITE_OK && refs.branchCount > 0) {
    *names = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * uint64_t(refs.branchCount)));
    if (*names == nullptr) rc = SQLITE_NOMEM;
    // The count advances even when a copy fails, so it covers exactly the slots written. If the
    // third of five copies fails, count is 3 and the last counted slot is null, which sqlite3_free
    // accepts. The caller has to free the partial list on error too.
    for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) {
      (*names)[i] = sqlite3_mprintf("%s", refs.branches[i].name);
      if ((*names)[i] == nullptr) rc = SQLITE_NOMEM;
      *count = i + 1;
    }
  }
  // The names were copied above, so they survive this release.
  chunkStoreFreeRefsState(&refs);
  return rc;
}

// Also takes the null array and zero count of an empty or failed listing.
void freeNames(char** names, int32_t count) {
  for (int32_t i = 0; i < count; ++i) sqlite3_free(names[i]);
  sqlite3_free(names);
}

// Takes over the open remote and uses it for the listing only. Branches are fetched one by one,
// and the first failure ends the loop; nothing here undoes the branches fetched before it.
void fetchAll(sqlite3_context* context, sqlite3* db, const char* remoteName, VaskmereRemote* remote) {
  char** names = nullptr;
  int32_t count = 0;
  int rc = readBranchNames(remote, &names, &count);
  remoteSqlClose(remote, rc);
  if (rc != SQLITE_OK) {
    freeNames(names, count);
    return (void)remoteSqlResultError(context, db, rc, kRefsUnreadable);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) {
    VaskmereRemote* branchRemote = nullptr;
    rc = remoteSqlOpenNamed(db, remoteName, kRemoteFetch, &branchRemote);
    // The open failed, so there is no remote to close, unlike the failure below.
    if (rc != SQLITE_OK) {
      remoteSqlReportOpenError(context, db, rc);
      break;
    }
    rc = vaskmereFetch(db, remoteSqlMainStore(db), branchRemote, remoteName, names[i]);
    // Either arm closes branchRemote: reportRemoteFailure does it on an error, the other arm on
    // success.
    if (rc != SQLITE_OK) {
      reportRemoteFailure(context, db, branchRemote, rc, remoteSqlReceiveMsg(branchRemote, rc), "fetch failed");
    } else {
      remoteSqlClose(branchRemote, rc);
    }
  }
  freeNames(names, count);
  // On failure the loop has already set the error. With no branches the loop never runs and the
  // call returns 0.
  if (rc == SQLITE_OK) sqlite3_result_int(context, 0);
}

}  // namespace

void vaskFetch(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv) {
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return vaskmereVcResultError(context, db, "no database");
  if (argc == 0) return vaskmereVcResultError(context, db, "usage: vask_fetch(remote [, branch])");
  const char* remoteName = nullptr;
  // A false return ends the call with nothing further set, as the helper was given the context to
  // report on.
  if (!remoteSqlArgumentText(context, db, argv[0], &remoteName)) return;
  if (remoteName == nullptr) return vaskmereVcResultError(context, db, "remote name required");
  if (argc >= 3) return vaskmereVcResultError(context, db, "too many arguments");
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) {
    return (void)remoteSqlResultError(context, db, rc, nullptr);
  }
  VaskmereRemote* remote = nullptr;
  if (const int rc = remoteSqlOpenNamed(db, remoteName, kRemoteFetch, &remote); rc != SQLITE_OK) {
    return remoteSqlReportOpenError(context, db, rc);
  }
  // A NULL branch means the same as a missing one: fetch everything. fetchAll then owns the
  // closing of remote.
  if (argc < 2 || sqlite3_value_type(argv[1]) == SQLITE_NULL) return fetchAll(context, db, remoteName, remote);
  const char* branch = nullptr;
  // The remote is open by now, so every exit from here on has to close it.
  if (!remoteSqlArgumentText(context, db, argv[1], &branch)) return remoteSqlClose(remote, SQLITE_ERROR);
  if (branch == nullptr) {
    remoteSqlClose(remote, SQLITE_ERROR);
    return vaskmereVcResultError(context, db, "branch name required");
  }
  const int rc = vaskmereFetch(db, remoteSqlMainStore(db), remote, remoteName, branch);
  if (rc != SQLITE_OK) {
    // The branch-missing text is only a fallback for SQLITE_NOTFOUND; a text from the remote takes
    // precedence.
    return reportRemoteFailure(context, db, remote, rc, remoteSqlReceiveMsg(remote, rc),
                               rc == SQLITE_NOTFOUND ? kBranchMissing : nullptr);
  }
  remoteSqlClose(remote, rc);
  sqlite3_result_int(context, 0);
}

void vaskPush(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv) {
  // This counts raw arguments, options included. ('origin', '--force') passes with 2, and is
  // refused further down because only one word is left once the option is parsed.
  if (argc < 2) return vaskmereVcResultError(context, db, "usage: vask_push(remote, branch [, '--force'])");
  uint32_t force = 0;
  const VaskmereCmdOption options[] = {{"force", 0, 0, &force, nullptr}};
  VaskmereCmdArgs words{};
  if (vaskmereCmdParseArgs(context, argc, argv, options, 1, 0, &words) != SQLITE_OK) {
    (void)vaskmereVcSealActiveSavepoints(db);
    return;
  }
  // Kept in a local because words is cleared before the message is chosen.
  const int32_t count = words.count;
  if (count != 2) {
    vaskmereCmdArgsClear(&words);
    return vaskmereVcResultError(context, db, count > 2 ? "too many arguments" : "remote and branch required");
  }
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) {
    vaskmereCmdArgsClear(&words);
    return vaskmereVcResultError(context, db, "no database");
  }
  // Without this, a commit another connection made since the connection's last statement would not
  // be pushed.
  int rc = vaskmereCmdCatchUp(db);
  if (rc != SQLITE_OK) {
    vaskmereCmdArgsClear(&words);
    return (void)remoteSqlResultError(context, db, rc, nullptr);
  }
  VaskmereRemote* remote = nullptr;
  rc = remoteSqlOpenNamed(db, words.texts[0], kRemotePush, &remote);
  if (rc != SQLITE_OK) {
    vaskmereCmdArgsClear(&words);
    return remoteSqlReportOpenError(context, db, rc);
  }
  // The remote and branch names live in words, so it can be cleared only after the push has
  // returned.
  rc = vaskmerePush(remoteSqlMainStore(db), remote, words.texts[1], force);
  vaskmereCmdArgsClear(&words);
  if (rc != SQLITE_OK) {
    // The fast-forward hint is a guess, made for the generic error code only and shown only if the
    // remote gave no text.
    const char* text = rc == SQLITE_ERROR ? "push failed (not a fast-forward?)" : nullptr;
    return reportRemoteFailure(context, db, remote, rc, remoteSqlRemoteMsg(remote, rc), text);
  }
  remoteSqlClose(remote, rc);
  sqlite3_result_int(context, 0);
}
