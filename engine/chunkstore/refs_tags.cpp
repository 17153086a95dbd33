// The tags of the refs model.
#include "chunkstore/internal/refs_entries.h"
#include "chunkstore/refs_operations.h"

namespace {

// The tagger, email and message of a tag are never null: an absent one is stored empty.
int copyTagText(const char* text, char** out) { return csRefsCopyString(text != nullptr ? text : "", out); }

}  // namespace

// A missing name gives SQLITE_NOTFOUND and leaves *commit untouched; a caller that only asks
// whether the tag exists passes a null commit.
int chunkStoreFindTag(ChunkStore* store, const char* name, ProllyHash* commit) {
  const int32_t i = csRefsFindTag(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  if (commit != nullptr) *commit = store->refs.tags[i].commitHash;
  return SQLITE_OK;
}

int chunkStoreAddTagFull(ChunkStore* store, const char* name, const ProllyHash* commit, const char* tagger,
                         const char* email, int64_t time, const char* message) {
  if (name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  // An existing tag is not moved: delete it first.
  if (csRefsFindTag(&refs, name) >= 0) return SQLITE_ERROR;
  // tagCount rises only once the entry is complete, so a failed copy leaves the listed tags as
  // they were.
  int rc = csRefsGrowByOne(&refs.tags, refs.tagCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // Zeroed, so that strings not reached by a failed copy are null when the entry is freed.
  ChunkStoreTag tag{};
  tag.commitHash = *commit;
  tag.time = time;
  rc = csRefsCopyString(name, &tag.name);
  if (rc == SQLITE_OK) rc = copyTagText(tagger, &tag.tagger);
  if (rc == SQLITE_OK) rc = copyTagText(email, &tag.email);
  if (rc == SQLITE_OK) rc = copyTagText(message, &tag.message);
  if (rc != SQLITE_OK) {
    csRefsFreeTagEntry(&tag);
    return rc;
  }
  refs.tags[refs.tagCount++] = tag;
  return SQLITE_OK;
}

int chunkStoreDeleteTag(ChunkStore* store, const char* name) {
  RefsState& refs = store->refs;
  const int32_t i = csRefsFindTag(&refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // The removal reuses slot i, so its string pointers are copied out first and freed afterwards.
  ChunkStoreTag removed = refs.tags[i];
  csRefsRemoveByMovingLast(refs.tags, &refs.tagCount, i);
  csRefsFreeTagEntry(&removed);
  return SQLITE_OK;
}
