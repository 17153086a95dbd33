// Ownership of a btree's session fields and its committed copies.
#include <cstring>

#include "btree/prolly_btree.h"

void freeSessionStrings(ProllySession* session) {
  sqlite3_free(session->branchName);
  sqlite3_free(session->authorName);
  sqlite3_free(session->authorEmail);
  sqlite3_free(session->rebaseBranch1);
  sqlite3_free(session->rebaseBranch2);
  sqlite3_free(session->mergeSourceSpec);
  std::memset(session, 0, sizeof(*session));
}

void captureCommittedState(ProllyBtree* p) {
  p->committedWork = p->session.work;
  std::memcpy(p->committedMeta, p->meta, sizeof(p->committedMeta));
}

ProllyBtree* mainProllyBtree(sqlite3* db) {
  if (db == nullptr || db->nDb < 1) return nullptr;
  Btree* main = db->aDb[0].pBt;
  if (main == nullptr || main->pOps != &prollyBtreeOps) return nullptr;
  ProllyBtree* bt = prollyBtreeOf(main);
  return bt->pStore != nullptr ? bt : nullptr;
}
