// Remote files that lie: refs with names a store could never have written, chunks whose bytes do
// not hash to their address, a file replaced by something else while a push runs. Every time the
// transfer fails and the receiving side stays as it was.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/hash_text.h"
#include "remote/remote.h"
#include "remote/transfer.h"
#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty result and no failure, so callers compare or search
// the bytes.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter content leaves no tail of the old file behind.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The name is a std::string so that it can carry a NUL byte or be empty.
struct CraftedBranch {
  std::string name;
  ProllyHash commit;
};

struct CraftedTracking {
  std::string remote;
  std::string branch;
  ProllyHash commit;
};

// Lowest byte first: 2 is written as 02 00 00 00.
void putU32(Bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// The length counts bytes and no terminator follows, so "main" takes 4 + 4 bytes and a NUL inside
// a name is kept like any other byte.
void putString(Bytes* out, const std::string& text) {
  putU32(out, uint32_t(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

void putHash(Bytes* out, const ProllyHash& hash) { out->insert(out->end(), hash.bytes, hash.bytes + kProllyHashSize); }

// A version 7 refs blob written byte by byte, so that it can say what the encoder never would.
Bytes craftRefs(const std::vector<CraftedBranch>& branches, const std::vector<CraftedTracking>& tracking = {}) {
  // Braces make this one byte with the value 7; parentheses would make seven zero bytes. The
  // sections that follow must stay in this order, each list after its count, or the decoder would
  // refuse the blob for its shape and not for its names.
  Bytes blob{7};
  putString(&blob, "main");
  putU32(&blob, uint32_t(branches.size()));
  for (const CraftedBranch& branch : branches) {
    putString(&blob, branch.name);
    putHash(&blob, branch.commit);
    // A branch record carries two hashes; the second is left empty.
    putHash(&blob, ProllyHash{});
  }
  putU32(&blob, 0);  // tags
  putU32(&blob, 0);  // remotes
  putU32(&blob, uint32_t(tracking.size()));
  for (const CraftedTracking& entry : tracking) {
    putString(&blob, entry.remote);
    putString(&blob, entry.branch);
    putHash(&blob, entry.commit);
  }
  putU32(&blob, 0);  // sequences
  return blob;
}

// Tests damage a copy, evil.vaskmere, and keep a.vaskmere as the sound original. commit_ is a
// commit that really exists in both, so crafted refs are wrong only where a case makes them wrong.
class RemoteCraftedTest : public RemoteFiles {
 protected:
  void SetUp() override {
    auto a = library("a.vaskmere");
    ASSERT_TRUE(vaskmereHashFromHex(head(*a).c_str(), &commit_));
  }

  // evil.vaskmere: a copy of a.vaskmere whose refs are the blob.
  void craftRemote(const Bytes& blob) {
    writeFile(path("evil.vaskmere"), readFile(path("a.vaskmere")));
    FileStore evil(path("evil.vaskmere"));
    ProllyHash root{};
    // The blob is stored as an ordinary chunk under its true hash, then named as the root and
    // committed. The store's own structure is therefore intact, and only what the refs say can be
    // refused.
    ASSERT_EQ(chunkStorePut(evil.get(), blob.data(), int32_t(blob.size()), &root), SQLITE_OK);
    evil.get()->rootHash = root;
    ASSERT_EQ(chunkStoreCommit(evil.get()), SQLITE_OK);
  }

  // evil.vaskmere: a copy of a.vaskmere with a bit flipped in every occurrence of the marker. A clone
  // of it into a fresh library is refused as corrupt with nothing taken; *error is the clone's message.
  void expectCloneOfDamagedCopyRefused(const std::string& marker, std::string* error) {
    Bytes bytes = readFile(path("a.vaskmere"));
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    // Guards the test itself: if the marker is not found as plain bytes in the file, nothing would
    // be damaged.
    ASSERT_NE(at, bytes.end());
    // Flipping this bit turns the marker's leading 'a' into 'A'. The file keeps its length and
    // only the chunk's hash stops matching. Every occurrence is changed so that no intact copy is
    // left to read.
    for (; at != bytes.end(); at = std::search(at + 1, bytes.end(), marker.begin(), marker.end())) *at ^= 0x20;
    writeFile(path("evil.vaskmere"), bytes);
    auto fresh = open("fresh.vaskmere");
    // Even a fresh library may list branches, so the state is compared with this snapshot and not
    // with an empty list.
    const Rows branches = fresh->rows("SELECT name, hash FROM vask_branches");
    *error = fresh->error("SELECT vask_clone('" + url("evil.vaskmere") + "')");
    // Read straight after the failing statement, before the queries below replace the connection's
    // error code.
    EXPECT_EQ(sqlite3_extended_errcode(fresh->get()), SQLITE_CORRUPT);
    EXPECT_EQ(fresh->rows("SELECT name, hash FROM vask_branches"), branches);
    EXPECT_EQ(fresh->rows("SELECT name FROM vask_remotes"), Rows{});
    EXPECT_EQ(fresh->value("PRAGMA integrity_check"), "ok");
  }

  ProllyHash commit_{};
};

TEST_F(RemoteCraftedTest, RefsWithNamesNoStoreWritesAreRefusedByCloneAndFetch) {
  // Each blob keeps a valid main with a real commit and adds one fault. Literals such as "\x01"
  // "de" are split because a hex escape would otherwise swallow the letters d and e, and the NUL
  // case passes its length of 5, as the text would end at the NUL without it.
  const struct {
    const char* what;
    Bytes blob;
  } cases[] = {
      {"duplicate branch", craftRefs({{"main", commit_}, {"main", commit_}})},
      {"control byte", craftRefs({{"main", commit_}, {"si\x01" "de", commit_}})},
      {"line feed", craftRefs({{"main", commit_}, {"si\nde", commit_}})},
      {"invalid UTF-8", craftRefs({{"main", commit_}, {"si\xff" "de", commit_}})},
      {"overlong UTF-8", craftRefs({{"main", commit_}, {"si\xc0\xaf" "de", commit_}})},
      {"NUL byte", craftRefs({{"main", commit_}, {std::string("si\0de", 5), commit_}})},
      {"empty name", craftRefs({{"main", commit_}, {"", commit_}})},
      {"duplicate tracking", craftRefs({{"main", commit_}}, {{"o", "x", commit_}, {"o", "x", commit_}})},
      {"tracking control byte", craftRefs({{"main", commit_}}, {{"o\x7f", "x", commit_}})},
  };
  for (const auto& c : cases) {
    craftRemote(c.blob);
    {
      auto fresh = open("fresh.vaskmere");
      const Rows branches = fresh->rows("SELECT name, hash FROM vask_branches");
      EXPECT_EQ(fresh->error("SELECT vask_clone('" + url("evil.vaskmere") + "')"), "clone failed") << c.what;
      EXPECT_EQ(sqlite3_extended_errcode(fresh->get()), SQLITE_CORRUPT) << c.what;
      EXPECT_EQ(fresh->rows("SELECT name, hash FROM vask_branches"), branches) << c.what;
      EXPECT_EQ(fresh->rows("SELECT name FROM vask_remotes"), Rows{}) << c.what;
      // The same library now reaches the refs by another route: registering the remote works, and
      // the fetch has to refuse them on its own.
      fresh->exec("SELECT vask_remote('add', 'evil', '" + url("evil.vaskmere") + "')");
      EXPECT_EQ(fresh->error("SELECT vask_fetch('evil')"), "failed to read remote refs") << c.what;
      EXPECT_EQ(sqlite3_extended_errcode(fresh->get()), SQLITE_CORRUPT) << c.what;
      EXPECT_EQ(fresh->rows("SELECT name FROM vask_remote_branches"), Rows{}) << c.what;
      EXPECT_EQ(fresh->value("PRAGMA integrity_check"), "ok") << c.what;
    }
    // The block above has dropped the connection, so the file can go and the next case starts from
    // an empty library.
    ASSERT_EQ(unlink(path("fresh.vaskmere").c_str()), 0);
  }
}

// The counterpart of the refusals above: a blob made by the same craftRefs with sound names, one
// of them not ASCII, is accepted. Those refusals thus come from the names and not from the
// handmade encoding.
TEST_F(RemoteCraftedTest, WellFormedCraftedRefsAreTaken) {
  craftRemote(craftRefs({{"main", commit_}, {"sïde", commit_}}));
  auto fresh = open("fresh.vaskmere");
  EXPECT_EQ(fresh->value("SELECT vask_clone('" + url("evil.vaskmere") + "')"), "0");
  EXPECT_EQ(fresh->rows("SELECT name FROM vask_branches ORDER BY name"), Rows({"main", "sïde"}));
}

TEST_F(RemoteCraftedTest, AChunkThatDoesNotHashStopsTheCloneWithNothingTaken) {
  {
    auto a = open("a.vaskmere");
    a->exec("INSERT INTO notes VALUES('n2', 'a-marker-that-only-one-leaf-holds')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'marked')").size(), 40u);
  }
  std::string error;
  // A fatal assertion inside the helper ends only the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(expectCloneOfDamagedCopyRefused("a-marker-that-only-one-leaf-holds", &error));
  // Just some message is required here, while the checkpoint test below expects an exact one.
  EXPECT_NE(error, "");
}

// A remote whose index comes from a checkpoint is not read whole when it opens: the damaged leaf is
// first read by the clone's walk, in a batch read in file order, and refused there.
TEST_F(RemoteCraftedTest, AChunkUnderACheckpointThatDoesNotHashStopsTheCloneWithNothingTaken) {
  const std::string marker = "a-leaf-only-this-note-reaches";
  {
    auto a = open("a.vaskmere");
    a->exec("INSERT INTO notes VALUES('n3', '" + marker + "')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'marked')").size(), 40u);
  }
  {
    // Opened only after the SQL connection's block has ended. The checkpoint is written to
    // a.vaskmere before the helper copies it, so the damaged copy has it too.
    FileStore a(path("a.vaskmere"));
    bool written = false;
    ASSERT_EQ(chunkStoreWriteWalCheckpoint(a.get(), chunkStoreAlignmentUnit(a.get()), &written), SQLITE_OK);
    // Without a checkpoint really written, this test would silently repeat the one before it.
    ASSERT_TRUE(written);
  }
  std::string error;
  ASSERT_NO_FATAL_FAILURE(expectCloneOfDamagedCopyRefused(marker, &error));
  EXPECT_EQ(error, "clone failed");
}

TEST_F(RemoteCraftedTest, ARemoteFileReplacedByANonStoreDuringAPushIsAnError) {
  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  b->exec("INSERT INTO notes VALUES('n2', 'two')");
  EXPECT_EQ(b->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
  int rc = SQLITE_OK;
  // The remote is opened while the file is still a store, so the push begins with a handle on the
  // old file.
  VaskmereRemote* remote = openRemoteByUrl(nullptr, url("a.vaskmere").c_str(), kRemotePush, &rc, nullptr);
  ASSERT_NE(remote, nullptr);
  const Bytes impostor = {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'o', 'r', 'e', '\n'};
  writeFile(path("impostor"), impostor);
  // rename swaps the name in one step, while a descriptor opened earlier still refers to the old
  // file. The push has to notice that the path now leads elsewhere.
  ASSERT_EQ(rename(path("impostor").c_str(), path("a.vaskmere").c_str()), 0);
  EXPECT_NE(vaskmerePush(b->store(), remote, "main", 0), SQLITE_OK);
  remote->close(remote);
  // Failing is not enough: the file that took the store's place must keep every byte.
  EXPECT_EQ(readFile(path("a.vaskmere")), impostor);
}

// All three operations run before the check, so a file left by any of them is found.
TEST_F(RemoteCraftedTest, FetchPullAndCloneOfAMissingFileLeaveNoFileBehind) {
  auto b = open("b.vaskmere");
  b->exec("SELECT vask_remote('add', 'gone', '" + url("gone.vaskmere") + "')");
  EXPECT_NE(b->error("SELECT vask_fetch('gone')"), "");
  EXPECT_NE(b->error("SELECT vask_pull('gone', 'main')"), "");
  auto fresh = open("fresh.vaskmere");
  EXPECT_NE(fresh->error("SELECT vask_clone('" + url("gone.vaskmere") + "')"), "");
  EXPECT_EQ(access(path("gone.vaskmere").c_str(), F_OK), -1);
  // The lock file counts too: taking a lock before testing that the store exists would leave it
  // behind.
  EXPECT_EQ(access(path(".gone.vaskmere-lock").c_str(), F_OK), -1);
}

}  // namespace
