// Three-way merge of refs models. A connection's own refs edits (ours, made since the commit it last
// knew: the base) are merged entry by entry over the refs another connection committed meanwhile
// (theirs, the store's live model, which receives the result). An entry both sides changed to
// different values, or that one side deleted while the other changed it, is a conflict.
//
//   kind       equal when                                          found by
//   branch     same commit and working-set hash                    name
//   tag        same commit, time, tagger, email and message        name
//   remote     same URL                                            name
//   tracking   same commit                                         remote name and branch name
//
// Strings compare null-aware (two nulls are equal, null and a string are not). Sequences never
// conflict: each one ours raised is raised in theirs (never lowered), and each one ours dropped is
// dropped.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Merges ours over the store's model. SQLITE_BUSY_SNAPSHOT on a conflict: conflicting entries are
// found before anything changes, a default branch that names none of the merged branches only after
// the entries were merged. SQLITE_NOMEM, or SQLITE_TOOBIG for an array reaching 2^31 bytes, while the
// result is applied. After any failure the caller discards the store's half-merged model.
int chunkStoreMergeSavedRefsOntoDisk(ChunkStore* store, const RefsState* ours, const RefsState* base);
