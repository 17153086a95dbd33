// Push and fetch of a one-row commit cost what the change costs, not what the library holds: with
// ten times the rows, the chunks sent and the growth of the receiving file stay within about one
// tree level, and a fetch of what was fetched reads nothing. Larger libraries by hand:
// VASKMERE_REMOTE_COST_ROWS (the smaller of the two sizes). A clone reads each page of its source's
// paged index once.
#include <cstdlib>
#include <string>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "remote/remote.h"
#include "remote/transfer.h"
#include "remote_fixture.h"
#include "support/fault_vfs.h"

namespace {

// Counts the chunks a remote hands out and takes.
struct CountingRemote {
  VaskmereRemote base;
  VaskmereRemote* inner;
  int32_t read = 0;
  int32_t written = 0;

  explicit CountingRemote(VaskmereRemote* remote) : base(*remote), inner(remote) {
    base.getChunk = [](VaskmereRemote* r, const ProllyHash* h, uint8_t** d, int32_t* l) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      self->read++;
      return self->inner->getChunk(self->inner, h, d, l);
    };
    base.putChunk = [](VaskmereRemote* r, const ProllyHash* h, const uint8_t* d, int32_t l) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      self->written++;
      return self->inner->putChunk(self->inner, h, d, l);
    };
    base.getChunks = nullptr;  // every read goes through getChunk, where it is counted
    base.hasChunks = [](VaskmereRemote* r, const ProllyHash* h, int32_t n, uint8_t* p) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      return self->inner->hasChunks(self->inner, h, n, p);
    };
    base.getRefs = [](VaskmereRemote* r, uint8_t** b, int32_t* l) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      return self->inner->getRefs(self->inner, b, l);
    };
    base.setRefsIf = [](VaskmereRemote* r, const ProllyHash* e, const char* n, uint32_t f, const uint8_t* b,
                        int32_t l) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      return self->inner->setRefsIf(self->inner, e, n, f, b, l);
    };
    base.commit = [](VaskmereRemote* r) {
      auto* self = reinterpret_cast<CountingRemote*>(r);
      return self->inner->commit(self->inner);
    };
  }
  ~CountingRemote() { inner->close(inner); }
};

struct Cost {
  int32_t pushWritten;
  int64_t pushGrowth;
  int32_t fetchRead;
  int64_t fetchGrowth;
};

class RemoteCostTest : public RemoteFiles {
 protected:
  // a: a library of `rows` notes; b: its clone. b pushes one new row, then a commits another and
  // b fetches it.
  Cost measure(int rows, const std::string& tag) {
    const std::string a = "a" + tag + ".vaskmere";
    const std::string b = "b" + tag + ".vaskmere";
    {
      auto db = library(a);
      db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
               ") INSERT INTO notes SELECT 'row' || i, printf('%.100c', 'x') || i FROM n");
      EXPECT_EQ(db->value("SELECT vask_commit('-A', '-m', 'rows')").size(), 40u);
    }
    auto local = open(b);
    EXPECT_EQ(local->value("SELECT vask_clone('" + url(a) + "')"), "0");
    local->exec("INSERT INTO notes VALUES('pushed', 'one row')");
    EXPECT_EQ(local->value("SELECT vask_commit('-A', '-m', 'push me')").size(), 40u);
    Cost cost{};
    int rc = SQLITE_OK;
    {
      CountingRemote remote(openRemoteByUrl(nullptr, url(a).c_str(), kRemotePush, &rc, nullptr));
      const int64_t before = fileSize(path(a));
      EXPECT_EQ(vaskmerePush(local->store(), &remote.base, "main", 0), SQLITE_OK);
      cost.pushWritten = remote.written;
      cost.pushGrowth = fileSize(path(a)) - before;
    }
    {
      auto db = open(a);
      db->exec("INSERT INTO notes VALUES('fetched', 'one row')");
      EXPECT_EQ(db->value("SELECT vask_commit('-A', '-m', 'fetch me')").size(), 40u);
    }
    CountingRemote remote(openRemoteByUrl(nullptr, url(a).c_str(), kRemoteFetch, &rc, nullptr));
    const int64_t before = fileSize(path(b));
    EXPECT_EQ(vaskmereFetch(local->get(), local->store(), &remote.base, "origin", "main"), SQLITE_OK);
    cost.fetchRead = remote.read;
    cost.fetchGrowth = fileSize(path(b)) - before;
    // Fetched already: nothing is read again.
    EXPECT_EQ(vaskmereFetch(local->get(), local->store(), &remote.base, "origin", "main"), SQLITE_OK);
    EXPECT_EQ(remote.read, cost.fetchRead);
    return cost;
  }
};

TEST_F(RemoteCostTest, OneRowCostsTheSameInALibraryTenTimesLarger) {
  const char* text = std::getenv("VASKMERE_REMOTE_COST_ROWS");
  const int rows = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3000;
  const Cost small = measure(rows, "small");
  const Cost large = measure(rows * 10, "large");
  // A one-row change rewrites one path of the tree, the catalog and the commit.
  EXPECT_GT(small.pushWritten, 2);
  EXPECT_LE(small.pushWritten, 12);
  EXPECT_LE(large.pushWritten, small.pushWritten + 2);
  EXPECT_LE(large.fetchRead, small.fetchRead + 2);
  EXPECT_LE(large.pushGrowth, 2 * small.pushGrowth + 16384);
  EXPECT_LE(large.fetchGrowth, 2 * small.fetchGrowth + 16384);
  RecordProperty("push_chunks_small", small.pushWritten);
  RecordProperty("push_chunks_large", large.pushWritten);
  RecordProperty("fetch_chunks_small", small.fetchRead);
  RecordProperty("fetch_chunks_large", large.fetchRead);
}

// A clone of a library whose index lies in checkpoint pages reads more of the source than a second
// clone from the same remote, whose index is in memory by then, by the reads of those pages once (and
// the path to the refs chunk, looked up before). Looked up page by page, it read them about twice.
TEST_F(RemoteCostTest, ACloneReadsEachPageOfTheSourcesIndexOnce) {
  setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1", 1);
  {
    auto db = library("paged.vaskmere");
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
             "INSERT INTO notes SELECT 'row' || i, printf('%.1000c', 'x') || i FROM n");
    EXPECT_EQ(db->value("SELECT vask_commit('-A', '-m', 'rows')").size(), 40u);
  }
  unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
  const std::string source = url("paged.vaskmere");
  const auto openSource = [&] {
    int rc = SQLITE_OK;
    VaskmereRemote* remote = openRemoteByUrl(fault_vfs::get(), source.c_str(), kRemoteClone, &rc, nullptr);
    EXPECT_NE(remote, nullptr);
    fault_vfs::reset();
    return remote;
  };
  VaskmereRemote* whole = openSource();
  chunkStoreReadWholeIndex(reinterpret_cast<StoreRemote*>(whole)->store);
  const int pageReads = fault_vfs::calls(fault_vfs::Operation::kRead);
  whole->close(whole);
  ASSERT_GT(pageReads, 1);

  VaskmereRemote* remote = openSource();
  int reads[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto target = open("clone" + std::to_string(i) + ".vaskmere");
    const int before = fault_vfs::calls(fault_vfs::Operation::kRead);
    CloneFailure failure = CloneFailure::kNone;
    EXPECT_EQ(vaskmereClone(target->get(), target->store(), remote, source.c_str(), &failure), SQLITE_OK);
    chunkStoreUnlock(target->store());
    reads[i] = fault_vfs::calls(fault_vfs::Operation::kRead) - before;
  }
  remote->close(remote);
  fault_vfs::reset();
  EXPECT_GE(reads[0] - reads[1], pageReads);
  EXPECT_LT(reads[0] - reads[1], pageReads + pageReads / 2);
}

}  // namespace
