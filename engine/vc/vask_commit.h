// vask_commit: records the staged tables of the current branch as a new commit and moves the branch
// to it. Called in a SELECT with command-line words:
//
//   -A                 stage every table of the working set first
//   -a, --all          stage first only the changed and deleted tables that exist at the head
//   -f, --force        commit even while constraint violations are recorded (they are dropped)
//   -m, --message M    the commit message (required, also with --amend)
//   --author "N <e>"   the author instead of the session's vask_config values
//   --date D           the commit time (vc/commit_date.h)
//   --amend            replace the head commit: the new commit takes the head's parents
//   --allow-empty      commit even when the staged tables equal the head's
//   --skip-empty       when there is nothing to commit, return the integer 0 instead of failing
//
// Short options may be clustered ("-am msg"). The result is the new commit's hash as 40 lower-case
// hexadecimal digits. The caller's transaction is committed before anything is staged, and the
// branch moves only while its tip on disk is still the head this connection read; otherwise the
// call fails with "commit conflict: another connection committed to this branch. Please retry your
// transaction." and leaves the session, refs and working tables as they were before the advance.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// The option values the commit object is built from.
struct VaskmereCommitObjectOptions {
  const char* message;
  const char* author;  // "Name <e-mail>", or null for the session's author
  bool dateGiven;
  bool amend;
  int64_t time;  // the parsed --date, when given
};

// The SQL function.
void vaskmereCommitFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_commit (any number of arguments; only top-level SQL may call it).
int vaskmereCommitRegister(sqlite3* db);

// Builds and stores the commit object over the staged catalog: parents from the head (the head's
// own parents with --amend), plus the merge commit while a merge is in progress. SQLITE_OK with the
// hash; otherwise a non-zero code with the error already set on the context.
int vaskmereCommitCreateObject(sqlite3* db, sqlite3_context* context, const VaskmereCommitObjectOptions& options,
                               const ProllyHash& staged, ProllyHash* commit);
