// The tags of the refs model.
#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

// The tagger, email and message of a tag are never null: an absent one is stored empty.
int copyTagText(const char* text, char** out) { return chunkStoreRefsCopyString(text != nullptr ? text : "", out); }

}  // namespace

int chunkStoreFindTag(ChunkStore* store, const char* name, ProllyHash* commit) {
  const int32_t i = chunkStoreRefsFindTag(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // As with branches, a null commit only tests for existence.
  if (commit != nullptr) *commit = store->refs.tags[i].commitHash;
  return SQLITE_OK;
}

// An existing tag is not moved or overwritten; to change one, delete it and add it again.
int chunkStoreAddTagFull(ChunkStore* store, const char* name, const ProllyHash* commit, const char* tagger,
                         const char* email, int64_t time, const char* message) {
  if (name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  if (chunkStoreRefsFindTag(&refs, name) >= 0) return SQLITE_ERROR;
  int rc = chunkStoreRefsGrowByOne(&refs.tags, refs.tagCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // Zeroed so that the text fields a failed copy never reached are null when the entry is freed.
  ChunkStoreTag tag{};
  tag.commitHash = *commit;
  tag.time = time;
  rc = chunkStoreRefsCopyString(name, &tag.name);
  // Each copy runs only if the one before succeeded, so rc keeps the first error. If email fails,
  // name and tagger are freed below and message was never allocated.
  if (rc == SQLITE_OK) rc = copyTagText(tagger, &tag.tagger);
  if (rc == SQLITE_OK) rc = copyTagText(email, &tag.email);
  if (rc == SQLITE_OK) rc = copyTagText(message, &tag.message);
  if (rc != SQLITE_OK) {
    chunkStoreRefsFreeTagEntry(&tag);
    return rc;
  }
  // Stored and counted in one step after the last possible failure, so the array never counts a
  // tag with missing strings.
  refs.tags[refs.tagCount++] = tag;
  return SQLITE_OK;
}

int chunkStoreDeleteTag(ChunkStore* store, const char* name) {
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindTag(&refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // The copy keeps the four string pointers, which the last tag overwrites when it moves into slot
  // i. If the tag is itself the last, the order of the others does not change.
  ChunkStoreTag removed = refs.tags[i];
  chunkStoreRefsRemoveByMovingLast(refs.tags, &refs.tagCount, i);
  chunkStoreRefsFreeTagEntry(&removed);
  return SQLITE_OK;
}
