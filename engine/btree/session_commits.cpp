/*
 * Binds the commit-object routines to a connection: the calls that take one find the btree of its
 * main database, pass its chunk store on, and answer SQLITE_ERROR when there is no such btree.
 * Validating a hash and reading its catalog both go through the same full load. Flushing runs the
 * other way, turning the btree's current tables into a stored blob and its hash.
 */
#include "btree/session_commits.h"

#include "btree/catalog_serializer.h"
#include "chunkstore/store/chunk_store_ops.h"

VaskmereSessionAuthor vaskmereSessionAuthorOf(const ProllyBtree* p) {
  if (p == nullptr) return VaskmereSessionAuthor{};
  return VaskmereSessionAuthor{p->session.authorName, p->session.authorEmail};
}

int vaskmereCreateAndStoreCommit(sqlite3* db, const VaskmereCommitRequest& request, ProllyHash* commitHash) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereCreateAndStoreCommitOnStore(&p->pStore->chunkStore, vaskmereSessionAuthorOf(p), request, commitHash);
}

int vaskmereLoadCommit(sqlite3* db, const ProllyHash* commitHash, VaskmereCommit* commit) {
  *commit = VaskmereCommit{};
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereLoadCommitFromStore(&p->pStore->chunkStore, commitHash, commit);
}

int vaskmereValidateCommitHash(sqlite3* db, const ProllyHash* commitHash) {
  VaskmereCommit loaded;
  const int rc = vaskmereLoadCommit(db, commitHash, &loaded);
  // The clear also follows a failed load, which is why the load resets the struct before its first
  // return.
  vaskmereCommitClear(&loaded);
  return rc;
}

int vaskmereCommitCatalogHash(sqlite3* db, const ProllyHash* commitHash, ProllyHash* catalog) {
  VaskmereCommit loaded;
  const int rc = vaskmereLoadCommit(db, commitHash, &loaded);
  // On failure the caller's hash keeps its old value.
  if (rc == SQLITE_OK) *catalog = loaded.catalog;
  vaskmereCommitClear(&loaded);
  return rc;
}

int vaskmereFlushBtreeCatalogToHash(ProllyBtree* p, ProllyHash* catalog) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = vaskmereFlushAndSerializeBtreeCatalog(p, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  rc = chunkStorePut(&p->pStore->chunkStore, blob, length, catalog);
  // Freed whether or not the put succeeded.
  sqlite3_free(blob);
  return rc;
}

int vaskmereFlushCatalogToHash(sqlite3* db, ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereFlushBtreeCatalogToHash(p, catalog);
}
