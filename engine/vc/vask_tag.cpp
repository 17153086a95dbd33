/*
 * Creates or deletes tags through one SQL function. vaskTagFunc() parses and checks the words,
 * then hands over to createTag() or deleteTags(). Each packs its data into a small struct and
 * passes it with a callback to vaskmereMutateRefsExpected(); the callback gets the struct back as
 * its void pointer and changes the refs. On success both seal the active savepoints and return 0,
 * while a failed change is turned into a message by resultMutationError().
 */
#include "vc/vask_tag.h"

#include <ctime>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/cmd_args.h"
#include "vc/cmd_author.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/ref_names.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/tag_table.h"

namespace {

constexpr const char* kTooMany = "too many positional arguments to vask_tag";
constexpr const char* kNameRequired = "tag name required";

// Holds borrowed pointers, so the strings must stay alive until the refs change has returned.
struct TagCreation {
  const char* name;
  ProllyHash commit;
  const char* tagger;
  const char* email;
  int64_t time;
  const char* message;
};

struct TagDeletion {
  const char* const* names;
  int32_t count;
};

// Stores the tag. The name is tested here too, so the rule holds for any caller of this callback
// and not just for createTag().
int mutateTagRef(sqlite3*, ChunkStore* store, void* context) {
  const auto* tag = static_cast<const TagCreation*>(context);
  if (!vaskmereUserRefNameIsValid(tag->name)) return SQLITE_CONSTRAINT;
  return chunkStoreAddTagFull(store, tag->name, &tag->commit, tag->tagger, tag->email, tag->time, tag->message);
}

// Works in two passes so that a missing name is found before anything is deleted: for `a` and an
// unknown `b` the result is SQLITE_NOTFOUND and `a` is still there.
int mutateTagDelete(sqlite3*, ChunkStore* store, void* context) {
  const auto* deletion = static_cast<const TagDeletion*>(context);
  if (deletion->count == 0) return SQLITE_OK;
  ProllyHash commit{};
  for (int32_t i = 0; i < deletion->count; i++) {
    if (chunkStoreFindTag(store, deletion->names[i], &commit) != SQLITE_OK) return SQLITE_NOTFOUND;
  }
  for (int32_t i = 0; i < deletion->count; i++) {
    if (const int rc = chunkStoreDeleteTag(store, deletion->names[i]); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// The message of a failed refs transaction.
void resultMutationError(sqlite3_context* context, sqlite3* db, int rc) {
  ProllyHash conflicts{};
  vaskmereGetSessionConflictsCatalog(db, &conflicts);
  // SQLITE_CONSTRAINT can also come from a refused name, so the merge message needs a conflicts
  // catalog that is not empty as well.
  if (rc == SQLITE_CONSTRAINT && !prollyHashIsEmpty(&conflicts)) {
    return vaskmereVcResultError(context, db, "cannot update refs: unresolved merge conflicts");
  }
  if (rc == SQLITE_ERROR) return vaskmereVcResultError(context, db, "tag already exists");
  if (rc == SQLITE_NOTFOUND) return vaskmereVcResultError(context, db, "tag not found");
  vaskmereVcResultErrorCode(context, db, rc);
}

// Filled by the argument parser. The seen flags tell an option that was given from one left out,
// and the destructor releases the positional words, so nothing may use these after the struct is
// gone.
struct TagWords {
  uint32_t remove = 0;
  uint32_t messageSeen = 0;
  uint32_t authorSeen = 0;
  const char* message = nullptr;
  const char* author = nullptr;
  VaskmereCmdArgs positional{};
  ~TagWords() { vaskmereCmdArgsClear(&positional); }
};

// Needs at least one positional word, which vaskTagFunc() ensures. With 'v1' alone the session
// head is tagged; with 'v1', 'main' it is the commit that main resolves to.
void createTag(sqlite3_context* context, sqlite3* db, const TagWords& words) {
  const char* name = words.positional.texts[0];
  if (!vaskmereUserRefNameIsValid(name)) return vaskmereVcResultError(context, db, "invalid tag name");
  if (words.positional.count > 2) return vaskmereVcResultError(context, db, kTooMany);
  const ProllyBtree* p = mainProllyBtree(db);
  // Starts with the session head as the commit and an empty text when no message was given.
  TagCreation tag{name,
                  p->session.head,
                  nullptr,
                  nullptr,
                  static_cast<int64_t>(std::time(nullptr)),
                  words.message != nullptr ? words.message : ""};
  // A named revision replaces the head, so the test for an empty head matters only when none was
  // given.
  if (words.positional.count == 2) {
    if (vaskmereResolveRef(db, words.positional.texts[1], &tag.commit) != SQLITE_OK) {
      return vaskmereVcResultError(context, db, "commit not found");
    }
  } else if (prollyHashIsEmpty(&tag.commit)) {
    return vaskmereVcResultError(context, db, "no commits to tag");
  }
  // Both start as null, so the frees below do nothing when no author was parsed.
  char* tagger = nullptr;
  char* email = nullptr;
  if (words.authorSeen) {
    if (vaskmereCmdParseAuthor(context, words.author, &tagger, &email) != SQLITE_OK) {
      (void)vaskmereVcSealActiveSavepoints(db);
      return;
    }
    tag.tagger = tagger;
    tag.email = email;
  } else {
    // These names belong to the session and are not freed here; only the parsed ones are.
    const VaskmereSessionAuthor author = vaskmereSessionAuthorOf(p);
    tag.tagger = author.name != nullptr ? author.name : kDefaultCommitAuthor;
    tag.email = author.email != nullptr ? author.email : "";
  }
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateTagRef, &tag);
  // Has to wait until the refs change is done, because the tag points at these strings.
  sqlite3_free(tagger);
  sqlite3_free(email);
  if (rc != SQLITE_OK) return resultMutationError(context, db, rc);
  // If sealing fails, its code becomes the result of the call in place of 0.
  if (const int sealed = vaskmereVcSealActiveSavepoints(db); sealed != SQLITE_OK) {
    return (void)vaskmereResultErrorCode(context, sealed);
  }
  sqlite3_result_int(context, 0);
}

// Every positional word is a tag name here, so one call can delete several tags. The struct
// borrows the parser's array.
void deleteTags(sqlite3_context* context, sqlite3* db, const TagWords& words) {
  TagDeletion deletion{words.positional.texts, words.positional.count};
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateTagDelete, &deletion);
  if (rc != SQLITE_OK) return resultMutationError(context, db, rc);
  if (const int sealed = vaskmereVcSealActiveSavepoints(db); sealed != SQLITE_OK) {
    return (void)vaskmereResultErrorCode(context, sealed);
  }
  sqlite3_result_int(context, 0);
}

}  // namespace

void vaskTagFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (argc == 0) return vaskmereVcResultError(context, db, kNameRequired);
  TagWords words;
  const VaskmereCmdOption options[] = {
      {"delete", 'd', 0, &words.remove, nullptr},
      {"message", 'm', 1, &words.messageSeen, &words.message},
      {"author", 0, 1, &words.authorSeen, &words.author},
  };
  if (vaskmereCmdParseArgs(context, argc, argv, options, 3, 0, &words.positional) != SQLITE_OK) {
    (void)vaskmereVcSealActiveSavepoints(db);
    return;
  }
  // Deleting takes names only, so a message or an author next to it is refused.
  if (words.remove && (words.messageSeen || words.authorSeen)) return vaskmereVcResultError(context, db, kTooMany);
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return vaskmereVcResultError(context, db, "no database");
  // Differs from the argc test above: a call with '-d' alone has an argument but no name.
  if (words.positional.count == 0) return vaskmereVcResultError(context, db, kNameRequired);
  // Has to come before createTag(), which reads the session head and resolves revisions.
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return vaskmereVcResultErrorCode(context, db, rc);
  if (words.remove) return deleteTags(context, db, words);
  createTag(context, db, words);
}

// Registers the function first and the tag table only if that worked. SQLITE_DIRECTONLY keeps the
// function out of triggers and views, and -1 accepts any number of arguments.
int vaskmereTagRegister(sqlite3* db) {
  const int rc = vaskmereRegisterFunction(db, "vask_tag", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vaskTagFunc);
  return rc == SQLITE_OK ? vaskmereRegisterModule(db, "vask_tags", &tagModule) : rc;
}
