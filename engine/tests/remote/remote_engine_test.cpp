// The engine underneath the procedures: the hash queue, the refs update rules, the graph checks, the
// store-backed remotes and the chunk walk, on stores in memory and on files.
#include <algorithm>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote.h"
#include "remote/remote_capture.h"
#include "remote/sync_chunks.h"
#include "remote/sync_queue.h"
#include "remote/transfer.h"
#include "remote_fixture.h"

namespace {

// The time is fixed and the catalog empty, so commits made here differ just by their parents and
// message.
ProllyHash commitOf(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message) {
  return storeCommit(store, parents, message, 1700000000, ProllyHash{});
}

// ---- SyncQueue ----

TEST(SyncQueue, GrowsByDoublingAndSkipsEmptyHashes) {
  SyncQueue queue;
  ASSERT_EQ(syncQueueInit(&queue, 256), SQLITE_OK);
  // `i | 1` keeps the fill byte from being zero, since an empty hash would be skipped. 0 and 1
  // both give 1, so each hash is pushed twice, and the count of 256 shows that the queue does not
  // remove duplicates.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(syncQueuePush(&queue, filledHash(uint8_t(i | 1))), SQLITE_OK);
  // Filling the queue exactly does not grow it; only the push after that does.
  EXPECT_EQ(queue.capacity, 256);
  // Tried on a full queue: the empty hash reports success but takes no slot.
  ASSERT_EQ(syncQueuePush(&queue, ProllyHash{}), SQLITE_OK);
  EXPECT_EQ(queue.count, 256);
  ASSERT_EQ(syncQueuePush(&queue, filledHash(7)), SQLITE_OK);
  EXPECT_EQ(queue.capacity, 512);
  EXPECT_EQ(queue.count, 257);
  // The item that caused the growth lands behind the 256 older ones.
  EXPECT_TRUE(queue.items[256] == filledHash(7));
  syncQueueFree(&queue);
  EXPECT_EQ(queue.items, nullptr);
  // A freed queue can be used again without init; the first push then allocates the small default
  // of 16 and not the earlier 256.
  ASSERT_EQ(syncQueuePush(&queue, filledHash(9)), SQLITE_OK);
  EXPECT_EQ(queue.capacity, 16);
  syncQueueFree(&queue);
}

// ---- Refs update rules ----

struct RefsFixture {
  // Three commits give each kind of move: base to next is forward, base to other is sideways. The
  // store starts without branches, which the first-push test relies on.
  MemoryStore store;
  ProllyHash base;
  ProllyHash next;   // a child of base
  ProllyHash other;  // unrelated to both

  RefsFixture() {
    base = commitOf(store.get(), {}, "base");
    next = commitOf(store.get(), {base}, "next");
    other = commitOf(store.get(), {}, "other");
  }
};

// A model to edit, starting from the store's refs.
struct Model {
  // Serves only as a holder for refs and is never opened on a file, which is why the destructor
  // frees the refs state alone.
  ChunkStore refs{};
  explicit Model(const ChunkStore& from) {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    EXPECT_EQ(chunkStoreSerializeRefsBlob(&from.refs, &blob, &length), SQLITE_OK);
    // Copying by way of the serialized blob gives the model its own refs, so edits to it leave the
    // store under test unchanged.
    EXPECT_EQ(chunkStoreDeserializeRefsIntoTemp(&refs.refs, blob, length), SQLITE_OK);
    sqlite3_free(blob);
  }
  ~Model() { chunkStoreFreeRefsState(&refs.refs); }
  // Encodes the refs as edited, in the form a push would send them. The encoder's buffer is copied
  // and released here, so callers own a plain vector.
  std::vector<uint8_t> blob() const {
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    EXPECT_EQ(chunkStoreSerializeRefsBlob(&refs.refs, &bytes, &length), SQLITE_OK);
    std::vector<uint8_t> out(bytes, bytes + length);
    sqlite3_free(bytes);
    return out;
  }
};

// Each case edits a copy of the store's refs and offers the result as a push of one branch. Force
// lifts the forward-only rule for that branch and nothing else: a sideways move passes with force
// 1, while moving another branch is refused even then.
TEST(ScopedRefsUpdate, OnlyThePushedBranchMayMoveAndOnlyForward) {
  RefsFixture f;
  ChunkStore* store = f.store.get();
  // One entry of every kind is put in place so that each edit has something to disturb; the
  // sequence t starts at 10, so 11 is a rise and 9 a fall.
  ASSERT_EQ(chunkStoreAddBranch(store, "main", &f.base), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(store, "other", &f.base), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddTagFull(store, "v1", &f.base, "t", "e", 5, "m"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddRemote(store, "up", "file:///up"), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(store, "up", "main", &f.base), SQLITE_OK);
  ASSERT_EQ(chunkStoreBumpSequence(store, "t", 10), SQLITE_OK);
  const struct {
    const char* what;
    void (*edit)(ChunkStore* model, const RefsFixture& f);
    uint32_t force;
    int expected;
    // Cases that leave this out push main; only the deletion of the scope branch names another
    // one. It deletes "other" while also pushing it, and is refused although forced.
    const char* scope = "main";
  } cases[] = {
      {"forward, working set and sequence up",
       [](ChunkStore* m, const RefsFixture& x) {
         // All that a normal push may change at once: its branch forward, that branch's working
         // set, a known sequence from 10 to 11 and a new sequence.
         chunkStoreUpdateBranch(m, "main", &x.next);
         chunkStoreSetBranchWorkingSet(m, "main", &x.other);
         chunkStoreBumpSequence(m, "t", 11);
         chunkStoreBumpSequence(m, "new", 1);
       },
       0, SQLITE_OK},
      {"nothing changed", [](ChunkStore*, const RefsFixture&) {}, 0, SQLITE_OK},
      {"sideways", [](ChunkStore* m, const RefsFixture& x) { chunkStoreUpdateBranch(m, "main", &x.other); }, 0,
       SQLITE_CONSTRAINT},
      {"sideways forced", [](ChunkStore* m, const RefsFixture& x) { chunkStoreUpdateBranch(m, "main", &x.other); }, 1,
       SQLITE_OK},
      {"another branch moves", [](ChunkStore* m, const RefsFixture& x) { chunkStoreUpdateBranch(m, "other", &x.next); },
       1, SQLITE_CONSTRAINT},
      {"another branch deleted", [](ChunkStore* m, const RefsFixture&) { chunkStoreDeleteBranch(m, "other"); }, 0,
       SQLITE_CONSTRAINT},
      {"a branch added", [](ChunkStore* m, const RefsFixture& x) { chunkStoreAddBranch(m, "extra", &x.base); }, 0,
       SQLITE_CONSTRAINT},
      {"scope branch deleted", [](ChunkStore* m, const RefsFixture&) { chunkStoreDeleteBranch(m, "other"); }, 1,
       SQLITE_CONSTRAINT, "other"},
      {"a tag added",
       [](ChunkStore* m, const RefsFixture& x) {
         chunkStoreAddTagFull(m, "v2", &x.base, nullptr, nullptr, 0, nullptr);
       },
       0, SQLITE_CONSTRAINT},
      {"a remote renamed",
       [](ChunkStore* m, const RefsFixture&) {
         // Removing one remote and adding another keeps their number at one, so a check that
         // merely compared counts would miss it.
         chunkStoreDeleteRemote(m, "up");
         chunkStoreAddRemote(m, "down", "file:///up");
       },
       0, SQLITE_CONSTRAINT},
      {"a tracking entry moved",
       [](ChunkStore* m, const RefsFixture& x) { chunkStoreUpdateTracking(m, "up", "main", &x.next); }, 0,
       SQLITE_CONSTRAINT},
      {"a sequence lowered", [](ChunkStore* m, const RefsFixture&) { m->refs.sequences[0].value = 9; }, 0,
       SQLITE_CONSTRAINT},
      {"the default moved", [](ChunkStore* m, const RefsFixture&) { chunkStoreSetDefaultBranch(m, "other"); }, 0,
       SQLITE_CONSTRAINT},
  };
  for (const auto& c : cases) {
    // A new model for each case, so that no edit carries over into the next.
    Model model(*store);
    c.edit(&model.refs, f);
    const std::vector<uint8_t> blob = model.blob();
    EXPECT_EQ(vaskmereValidateScopedRefsUpdate(store, blob.data(), int32_t(blob.size()), c.scope, c.force), c.expected)
        << c.what;
  }
  Model same(*store);
  const std::vector<uint8_t> blob = same.blob();
  // A scope is required: empty and null are errors of the caller, reported before the unchanged
  // blob could pass.
  EXPECT_EQ(vaskmereValidateScopedRefsUpdate(store, blob.data(), int32_t(blob.size()), "", 0), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereValidateScopedRefsUpdate(store, blob.data(), int32_t(blob.size()), nullptr, 0), SQLITE_MISUSE);
  // One byte short, the otherwise valid blob no longer decodes, which counts as damage and not as
  // a forbidden change.
  EXPECT_EQ(vaskmereValidateScopedRefsUpdate(store, blob.data(), int32_t(blob.size()) - 1, "main", 0), SQLITE_CORRUPT);
}

// The receiving store has commits but no refs. Each blob holds a single branch and is offered
// under its own name, then as a push of main. The blob with just "side" fails the second time,
// because it does not contain the branch it claims to push.
TEST(ScopedRefsUpdate, AFirstPushMustMakeItsBranchTheDefault) {
  RefsFixture f;
  for (const char* name : {"main", "side"}) {
    ChunkStore model{};
    ASSERT_EQ(chunkStoreAddBranch(&model, name, &f.base), SQLITE_OK);
    // Only "side" has to be set as the default explicitly; for main the model is used as it is.
    if (std::string(name) != "main") {
      ASSERT_EQ(chunkStoreSetDefaultBranch(&model, name), SQLITE_OK);
    }
    uint8_t* blob = nullptr;
    int32_t length = 0;
    ASSERT_EQ(chunkStoreSerializeRefsBlob(&model.refs, &blob, &length), SQLITE_OK);
    EXPECT_EQ(vaskmereValidateScopedRefsUpdate(f.store.get(), blob, length, name, 0), SQLITE_OK) << name;
    EXPECT_EQ(vaskmereValidateScopedRefsUpdate(f.store.get(), blob, length, "main", 0),
              std::string(name) == "main" ? SQLITE_OK : SQLITE_CONSTRAINT)
        << name;
    sqlite3_free(blob);
    chunkStoreFreeRefsState(&model.refs);
  }
}

// ---- Graph checks ----

TEST(GraphChecks, AncestryIsAnsweredFromTheStoresCommits) {
  RefsFixture f;
  ChunkStore* store = f.store.get();
  // Gives the checks a commit with two parents: base is reached through next in two steps, other
  // directly as the second parent.
  const ProllyHash merge = commitOf(store, {f.next, f.other}, "merge");
  EXPECT_EQ(syncIsAncestor(store, f.base, merge), 1);
  EXPECT_EQ(syncIsAncestor(store, f.other, merge), 1);
  // The first argument is the supposed ancestor, so swapping the pair turns the answer from 1 to
  // 0.
  EXPECT_EQ(syncIsAncestor(store, merge, f.base), 0);
  EXPECT_EQ(syncIsAncestor(store, f.next, f.other), 0);
  // Equal hashes count as ancestor and descendant, even though no such commit is in the store.
  EXPECT_EQ(syncIsAncestor(store, filledHash(1), filledHash(1)), 1);
  // A descendant that the store does not hold gives 0, a plain no.
  EXPECT_EQ(syncIsAncestor(store, f.base, filledHash(2)), 0);
}

TEST(GraphChecks, AMissingChunkBelowARootIsCorrupt) {
  RefsFixture f;
  ChunkStore* store = f.store.get();
  // Empty roots are skipped, so a list made up of them is valid.
  const ProllyHash none[] = {ProllyHash{}, ProllyHash{}};
  EXPECT_EQ(remoteValidateGraph(store, none, 2), SQLITE_OK);
  const ProllyHash whole[] = {f.next, f.other};
  EXPECT_EQ(remoteValidateGraph(store, whole, 2), SQLITE_OK);
  // The commit itself and its parent exist; only the catalog it names does not. The check
  // therefore has to follow a commit's catalog as well as its parents.
  const ProllyHash dangling = storeCommit(store, {f.base}, "catalog missing", 1700000000, filledHash(0xCA));
  EXPECT_EQ(remoteValidateGraph(store, &dangling, 1), SQLITE_CORRUPT);
  // Here the root itself is absent, which is reported like a gap further down.
  const ProllyHash absent = filledHash(0x42);
  EXPECT_EQ(remoteValidateGraph(store, &absent, 1), SQLITE_CORRUPT);
}

TEST(GraphChecks, TheCheckAfterATransferReadsOnlyWhatItWrote) {
  RefsFixture f;
  ChunkStore* store = f.store.get();
  // A chunk the store held before is trusted: its (missing) catalog is not looked for.
  const ProllyHash dangling = storeCommit(store, {}, "held before", 1700000000, filledHash(0xCA));
  // The new commit has the damaged one as a parent, so whether the damage is found depends on how
  // far the walk goes.
  const ProllyHash fresh = commitOf(store, {dangling, f.base}, "written by the transfer");
  ProllyHashSet written{};
  ASSERT_EQ(prollyHashSetInit(&written, 16), SQLITE_OK);
  ASSERT_EQ(prollyHashSetAdd(&written, &fresh), SQLITE_OK);
  // The walk stops at `dangling` because it is not in the set. With a null set, as in the next
  // check, it goes on through everything and meets the absent catalog.
  EXPECT_EQ(remoteValidateWrittenGraph(store, &fresh, 1, &written), SQLITE_OK);
  EXPECT_EQ(remoteValidateWrittenGraph(store, &fresh, 1, nullptr), SQLITE_CORRUPT);
  const ProllyHash lost = filledHash(0x55);
  // A chunk listed as written but not in the store is an error: being in the set calls for reading
  // it, not for believing it.
  ASSERT_EQ(prollyHashSetAdd(&written, &lost), SQLITE_OK);
  EXPECT_EQ(remoteValidateWrittenGraph(store, &lost, 1, &written), SQLITE_CORRUPT);
  prollyHashSetFree(&written);
}

// ---- Store-backed remotes ----

class FsRemoteTest : public RemoteFiles {
 protected:
  // The caller owns the remote and ends it through its own close callback. Passing false for
  // `create` opens only a store that already exists.
  VaskmereRemote* openRemote(bool create = true) {
    return vaskmereFsRemoteOpen(nullptr, path("remote.store").c_str(), create);
  }
};

TEST_F(FsRemoteTest, ChunksAreCheckedStoredOnceAndDroppedWithoutCommit) {
  VaskmereRemote* remote = openRemote();
  ASSERT_NE(remote, nullptr);
  // Deliberate junk, so that the checks below prove that getRefs clears both outputs when there
  // are no refs.
  uint8_t* blob = reinterpret_cast<uint8_t*>(1);
  int32_t length = 5;
  EXPECT_EQ(remote->getRefs(remote, &blob, &length), SQLITE_NOTFOUND);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(length, 0);
  const std::string bytes = "some chunk";
  ProllyHash hash;
  prollyHashCompute(bytes.data(), bytes.size(), &hash);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const ProllyHash wrong = filledHash(3);
  // The address is checked against the bytes before anything is stored. The two calls after it
  // cover a null chunk of length 0 and a negative length.
  EXPECT_EQ(remote->putChunk(remote, &wrong, data, int32_t(bytes.size())), SQLITE_CORRUPT);
  EXPECT_EQ(remote->putChunk(remote, &hash, nullptr, 0), SQLITE_CORRUPT);
  EXPECT_EQ(remote->putChunk(remote, &hash, data, -1), SQLITE_CORRUPT);
  EXPECT_EQ(remote->putChunk(remote, &hash, data, int32_t(bytes.size())), SQLITE_OK);
  // Sending the same chunk again succeeds, so a sender need not remember what it has already sent.
  EXPECT_EQ(remote->putChunk(remote, &hash, data, int32_t(bytes.size())), SQLITE_OK);
  const ProllyHash asked[] = {hash, filledHash(3)};
  // Filled with 9 so that an answer left unwritten cannot pass for 0 or 1.
  uint8_t present[2] = {9, 9};
  EXPECT_EQ(remote->hasChunks(remote, asked, 2, present), SQLITE_OK);
  EXPECT_EQ(present[0], 1);
  EXPECT_EQ(present[1], 0);
  // Closed without commit, so the pending chunk must be gone when the store is opened again.
  EXPECT_EQ(remote->close(remote), SQLITE_OK);
  remote = openRemote();
  ASSERT_NE(remote, nullptr);
  uint8_t* read = nullptr;
  EXPECT_EQ(remote->getChunk(remote, &hash, &read, &length), SQLITE_NOTFOUND);
  remote->close(remote);
}

// The second argument of setRefsIf is the refs root the writer expects, null meaning that there
// are none yet. The test goes through a failed graph check, a stale root and a success, then
// repeats the first write once refs exist.
TEST_F(FsRemoteTest, ConditionalRefsWritesCompareTheRootAndRollBack) {
  MemoryStore local;
  const ProllyHash commit = commitOf(local.get(), {}, "c");
  ChunkStore model{};
  ASSERT_EQ(chunkStoreAddBranch(&model, "main", &commit), SQLITE_OK);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(chunkStoreSerializeRefsBlob(&model.refs, &blob, &length), SQLITE_OK);
  // The blob is independent of the model, which can be released at once.
  chunkStoreFreeRefsState(&model.refs);
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  ASSERT_EQ(chunkStoreGet(local.get(), &commit, &bytes, &size), SQLITE_OK);

  VaskmereRemote* remote = openRemote();
  ASSERT_NE(remote, nullptr);
  // The branch's commit is missing: the graph check refuses and nothing stays pending.
  EXPECT_EQ(remote->setRefsIf(remote, nullptr, "main", 0, blob, length), SQLITE_CORRUPT);
  ASSERT_EQ(remote->putChunk(remote, &commit, bytes, size), SQLITE_OK);
  const ProllyHash stale = filledHash(1);
  // The expected root does not match a store without refs, so the answer is busy, telling the
  // writer to start again from the current refs.
  EXPECT_EQ(remote->setRefsIf(remote, &stale, "main", 0, blob, length), SQLITE_BUSY);
  uint8_t* read = nullptr;
  // The refused write also dropped the chunk put just before it, so a retry must send its chunks
  // again.
  EXPECT_EQ(remote->getChunk(remote, &commit, &read, &size), SQLITE_NOTFOUND);
  // `size` was handed to the failed read as an output, so bytes and length are fetched together
  // once more.
  ASSERT_EQ(chunkStoreGet(local.get(), &commit, &read, &size), SQLITE_OK);
  ASSERT_EQ(remote->putChunk(remote, &commit, read, size), SQLITE_OK);
  sqlite3_free(read);
  EXPECT_EQ(remote->setRefsIf(remote, nullptr, "main", 0, blob, length), SQLITE_OK);
  EXPECT_EQ(remote->commit(remote), SQLITE_OK);
  remote->close(remote);

  remote = openRemote(false);
  ASSERT_NE(remote, nullptr);
  // Null was right for the new store but is stale now that main exists; the unchanged blob is
  // refused for that reason alone.
  EXPECT_EQ(remote->setRefsIf(remote, nullptr, "main", 0, blob, length), SQLITE_BUSY);
  remote->close(remote);
  sqlite3_free(blob);
  sqlite3_free(bytes);
  EXPECT_EQ(vaskmereFsRemoteOpen(nullptr, path("absent.store").c_str(), false), nullptr);
}

// ---- Reading a remote's refs ----

// A remote without refs answers SQLITE_NOTFOUND; one that answers with no refs blob at all breaks
// the protocol, and every transfer that reads refs refuses it as damage before taking anything.
TEST(RemoteRefs, AnAnswerWithoutABlobIsDamageForEveryTransfer) {
  // Only getRefs is set and the other callbacks stay null, so a transfer that went on to ask for
  // chunks would crash here.
  VaskmereRemote remote{};
  remote.getRefs = [](VaskmereRemote*, uint8_t** blob, int32_t* length) {
    *blob = nullptr;
    *length = 0;
    return SQLITE_OK;
  };
  struct Transfer {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to; it gives clone and
    // fetch, with their different parameters, one shape for the loop.
    int (*run)(ChunkStore* store, VaskmereRemote* remote);
  };
  const Transfer transfers[] = {
      {"clone",
       [](ChunkStore* store, VaskmereRemote* r) {
         CloneFailure failure{};
         return vaskmereClone(nullptr, store, r, "file:///origin.vaskmere", &failure);
       }},
      {"fetch", [](ChunkStore* store, VaskmereRemote* r) { return vaskmereFetch(nullptr, store, r, "origin", "main"); }},
  };
  for (const Transfer& transfer : transfers) {
    MemoryStore local;
    EXPECT_EQ(transfer.run(local.get(), &remote), SQLITE_CORRUPT) << transfer.name;
    EXPECT_EQ(local.get()->refs.branchCount, 0) << transfer.name;
  }
}

// ---- The chunk walk ----

// Forwards to a store-backed remote, counting what it is asked, and can damage what it hands out.
struct ObservedRemote {
  // Must stay the first member: `observed` casts a pointer to it back to the whole struct.
  VaskmereRemote base;
  VaskmereRemote* inner;
  int32_t presenceCalls = 0;
  int32_t largestPresenceBatch = 0;
  int32_t chunksRead = 0;
  int32_t chunksWritten = 0;
  // Damages every chunk read, whereas damagedRead picks a single one.
  bool damageReads = false;
  bool batchReadsDropOne = false;
  int32_t damagedRead = 0;  // the read (counted from 1) whose chunk is damaged; 0 for none
  int32_t failedWrite = 0;  // the write (counted from 1) that fails; 0 for none
};

ObservedRemote* observed(VaskmereRemote* remote) { return reinterpret_cast<ObservedRemote*>(remote); }

int observedGetChunk(VaskmereRemote* remote, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  ObservedRemote* o = observed(remote);
  // Counted before the read, so failed reads count too and damagedRead refers to the attempt's
  // number.
  o->chunksRead++;
  const int rc = o->inner->getChunk(o->inner, hash, data, length);
  const bool damage = o->damageReads || o->chunksRead == o->damagedRead;
  // Flipping the first byte keeps the length right, so only a check of the hash can notice the
  // damage.
  if (rc == SQLITE_OK && damage && *length > 0) (*data)[0] ^= 0xFF;
  return rc;
}

int observedGetChunks(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t** data,
                      int32_t* lengths) {
  for (int32_t i = 0; i < count; ++i) {
    // Goes through the single read, so that counting and damage work the same in a batch:
    // damagedRead 400 means the 400th chunk, not the 400th batch.
    const int rc = observedGetChunk(remote, &hashes[i], &data[i], &lengths[i]);
    if (rc != SQLITE_OK) return rc;
  }
  if (observed(remote)->batchReadsDropOne && count > 0) {
    // Leaves out the last chunk but still returns SQLITE_OK. A batch reports an absent chunk as a
    // null entry, which the walk has to look for itself.
    sqlite3_free(data[count - 1]);
    data[count - 1] = nullptr;
  }
  return SQLITE_OK;
}

int observedPutChunk(VaskmereRemote* remote, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  ObservedRemote* o = observed(remote);
  // Tested before counting, so with failedWrite 300 the count stays at 299, the number of writes
  // passed on.
  if (o->chunksWritten + 1 == o->failedWrite) return SQLITE_IOERR_WRITE;
  o->chunksWritten++;
  return o->inner->putChunk(o->inner, hash, data, length);
}

int observedHasChunks(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t* present) {
  ObservedRemote* o = observed(remote);
  o->presenceCalls++;
  // Keeps the largest batch seen, which the tests hold against the walk's limit of 256.
  o->largestPresenceBatch = std::max(o->largestPresenceBatch, count);
  return o->inner->hasChunks(o->inner, hashes, count, present);
}

void observe(ObservedRemote* o, VaskmereRemote* inner, bool batchReads = false) {
  o->inner = inner;
  // Copies the inner remote's callbacks, then replaces four. Those not replaced would be handed
  // this wrapper and not the inner remote, so a test through it has to keep to the chunk calls.
  o->base = *inner;
  o->base.getChunk = observedGetChunk;
  // With no batch callback the walk reads chunk by chunk, so both ways of reading can be tested
  // over the same store.
  o->base.getChunks = batchReads ? observedGetChunks : nullptr;
  o->base.putChunk = observedPutChunk;
  o->base.hasChunks = observedHasChunks;
}

// Both ends are stores in memory, each wrapped by an observer: `from` counts and damages reads,
// `to` counts and fails writes. The observers only borrow the remotes, which the destructor
// closes.
struct WalkFixture {
  MemoryStore sourceStore;
  MemoryStore destinationStore;
  StoreRemote source{};
  StoreRemote destination{};
  ObservedRemote from;
  ObservedRemote to;

  explicit WalkFixture(bool batchReads = false) {
    EXPECT_EQ(vaskmereLocalRemoteInit(&source, sourceStore.get(), nullptr), SQLITE_OK);
    EXPECT_EQ(vaskmereLocalRemoteInit(&destination, destinationStore.get(), nullptr), SQLITE_OK);
    // Only the source can take batch reads; the destination is written one chunk at a time.
    observe(&from, &source.base, batchReads);
    observe(&to, &destination.base);
  }
  ~WalkFixture() {
    source.base.close(&source.base);
    destination.base.close(&destination.base);
  }
  int sync(const ProllyHash* roots, int32_t count) { return vaskmereSyncChunks(&from.base, &to.base, roots, count); }
};

// A tree of merge commits over `leaves` parentless commits, eight parents to a merge; its root.
// *total receives how many commits it holds.
ProllyHash wideGraph(ChunkStore* store, int leaves, int32_t* total) {
  std::vector<ProllyHash> level;
  // The number in the message makes each leaf a different commit; equal ones would share a hash
  // and the total would be too high.
  for (int i = 0; i < leaves; ++i) level.push_back(commitOf(store, {}, "leaf " + std::to_string(i)));
  *total = leaves;
  // Each pass groups up to eight commits under one merge. 600 leaves give 75, 10, 2 and then 1
  // merges, 88 in all, so the total is 688. At least one leaf is needed, as the last level's first
  // entry is returned.
  while (level.size() > 1) {
    std::vector<ProllyHash> up;
    for (size_t i = 0; i < level.size(); i += 8) {
      // The last group may be shorter: of 75 commits, nine groups take eight and the tenth takes
      // three.
      std::vector<ProllyHash> parents(level.begin() + long(i), level.begin() + long(std::min(level.size(), i + 8)));
      VaskmereCommitRequest request{};
      request.firstParent = parents[0];
      // Null when the group has a single commit, which then has no further parents.
      request.furtherParents = parents.size() > 1 ? parents.data() + 1 : nullptr;
      request.furtherParentCount = int32_t(parents.size()) - 1;
      request.message = "merge";
      // Uses the zero time from the initialized request and not the clock, so the same leaves lead
      // to the same root each run.
      request.useGivenTime = true;
      ProllyHash hash{};
      EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store, VaskmereSessionAuthor{}, request, &hash), SQLITE_OK);
      up.push_back(hash);
      ++*total;
    }
    level = up;
  }
  return level[0];
}

TEST(ChunkWalk, CopiesAWideGraphInBatchesOfAtMost256) {
  WalkFixture w;
  int32_t total = 0;
  const ProllyHash root = wideGraph(w.sourceStore.get(), 600, &total);
  // The repeated root and the empty one must add nothing, which the exact counts of reads and
  // writes below confirm.
  const ProllyHash roots[] = {root, ProllyHash{}, root};
  ASSERT_EQ(w.sync(roots, 3), SQLITE_OK);
  EXPECT_EQ(w.to.chunksWritten, total);
  EXPECT_EQ(w.from.chunksRead, total);
  // 600 leaves cannot be asked about in fewer than three batches of 256.
  EXPECT_GE(w.to.presenceCalls, 3);
  EXPECT_LE(w.to.largestPresenceBatch, 256);
  EXPECT_EQ(remoteValidateGraph(w.destinationStore.get(), roots, 1), SQLITE_OK);
  // Everything is there now: the root alone is asked about, nothing is read or written.
  w.from.chunksRead = w.to.chunksWritten = w.to.presenceCalls = 0;
  ASSERT_EQ(w.sync(roots, 1), SQLITE_OK);
  // A chunk that the destination has is taken to have everything below it, so the walk ends at the
  // root.
  EXPECT_EQ(w.to.presenceCalls, 1);
  EXPECT_EQ(w.from.chunksRead, 0);
  EXPECT_EQ(w.to.chunksWritten, 0);
}

// The walk reads the next batch while it writes the one before (the 88 merges come first, then the
// 600 leaves in batches of 256, 256 and 88): a damaged chunk in the batch read ahead, or a write
// failing while that batch is read, stops the walk with its failure, and nothing of a damaged batch
// is written. When both fail, the write's failure is the walk's and the source's record keeps
// nothing of the read that went ahead.
TEST(ChunkWalk, AFailureWhileTheNextBatchIsReadStopsTheWalk) {
  // Reads and writes are numbered alike: 1 to 88 are merges, 89 to 344 the first batch of leaves,
  // 345 to 600 the second, 601 to 688 the last. Read 400 spoils the second batch, so 88 + 256 =
  // 344 chunks are written; read 650 spoils the last, so 600 are. A failing write 300 leaves 299.
  const struct {
    const char* what;
    int32_t damagedRead;
    int32_t failedWrite;
    int expected;
    int32_t written;
    bool recorded;
  } cases[] = {
      {"damaged in the second batch of leaves", 400, 0, SQLITE_CORRUPT, 344, true},
      {"damaged in the last batch", 650, 0, SQLITE_CORRUPT, 600, true},
      {"a write of the first batch of leaves fails", 0, 300, SQLITE_IOERR_WRITE, 299, false},
      {"the last write fails", 0, 688, SQLITE_IOERR_WRITE, 687, false},
      {"a write fails while the batch read ahead is damaged", 400, 300, SQLITE_IOERR_WRITE, 299, false},
  };
  for (const auto& c : cases) {
    WalkFixture w(true);
    int32_t total = 0;
    const ProllyHash root = wideGraph(w.sourceStore.get(), 600, &total);
    ASSERT_EQ(total, 688);
    // Attaches the record of source errors, which must stay empty when the walk ends because of a
    // write.
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&w.from.base, nullptr, nullptr, kRemoteClone), SQLITE_OK);
    w.from.damagedRead = c.damagedRead;
    w.to.failedWrite = c.failedWrite;
    EXPECT_EQ(w.sync(&root, 1), c.expected) << c.what;
    EXPECT_EQ(w.to.chunksWritten, c.written) << c.what;
    EXPECT_EQ(w.from.base.capture->captured, c.recorded ? 1u : 0u) << c.what;
    // Reading ran at most one batch ahead of writing.
    EXPECT_LE(w.from.chunksRead, w.to.chunksWritten + 2 * kSyncBatchSize) << c.what;
    // Detached before the fixture closes the remotes, once for every case.
    vaskmereSyncErrorRemoteClear(&w.from.base);
  }
}

// The graph has just two commits and the walk starts at the child. When that one fails, its parent
// is not yet known, so nothing at all may be written.
TEST(ChunkWalk, DamagedOrMissingChunksFromTheSourceStopTheWalk) {
  const struct {
    const char* what;
    bool batchReads;
    bool damage;
    bool drop;
    int expected;
  } cases[] = {
      {"damaged, one by one", false, true, false, SQLITE_CORRUPT},
      {"damaged, in a batch", true, true, false, SQLITE_CORRUPT},
      {"left out of a batch", true, false, true, SQLITE_NOTFOUND},
      {"absent from the source", false, false, false, SQLITE_NOTFOUND},
  };
  for (const auto& c : cases) {
    WalkFixture w(c.batchReads);
    const ProllyHash parent = commitOf(w.sourceStore.get(), {}, "parent");
    ProllyHash root = commitOf(w.sourceStore.get(), {parent}, "child");
    // Replaces the root by a hash that was never stored, so the source itself reports it as not
    // found, the same answer as for a chunk left out of a batch.
    if (std::string(c.what) == "absent from the source") root = filledHash(0x77);
    w.from.damageReads = c.damage;
    w.from.batchReadsDropOne = c.drop;
    EXPECT_EQ(w.sync(&root, 1), c.expected) << c.what;
    EXPECT_EQ(w.to.chunksWritten, 0) << c.what;
  }
}

}  // namespace
