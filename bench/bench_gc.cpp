// Garbage collection of a store of n chunks (1e5, 1e6) with 0% and 50% unreachable: mark and sweep as
// vask_gc runs them (lock, index load, breadth-first mark, compacted rewrite by rename, reopen), on
// the disk of TMPDIR. With no garbage the file is not rewritten (counter "rewritten" stays 0); that
// case measures the mark alone. Also VACUUM INTO of the same stores, and backup and serialization of
// a 100 MiB versioned database against a plain copy of its file.
//
// Layout: one branch whose commit names a catalog with one table; the table's tree has leaf nodes of
// one 100-byte entry each under internal nodes of 1,000 children. Unreachable chunks are leaves of the
// same shape that no node names.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <sys/stat.h>

#include "btree/btree_kind.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"
#include "gc/gc_run.h"
#include "gc/vacuum_into.h"

#include "disk_dir.h"

namespace {

constexpr int kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
// At this width 1,000,000 leaves need 1,000 level-1 nodes, which still fit under the single root
// that buildStore writes.
constexpr int kFanOut = 1000;
constexpr int kValueSize = 100;

void append32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  encodeFixed32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 4);
}

// A prolly node of the given level: 8-byte integer keys, values of the given bytes.
std::string node(uint8_t level, const std::vector<std::string>& values, uint64_t firstKey) {
  // The parts follow in a fixed order: header, key offsets, value offsets, keys, values. The count
  // takes two bytes, low byte first, so 1000 is stored as E8 03 and a node can hold at most 65535
  // entries.
  std::string out = "VKNP";
  out.push_back(static_cast<char>(level));
  out.push_back(static_cast<char>(values.size() & 0xFF));
  out.push_back(static_cast<char>(values.size() >> 8));
  out.push_back(1);  // integer keys
  // There is one more offset than there are keys, so key i lies between offsets i and i + 1; two
  // keys give 0, 8, 16.
  for (size_t i = 0; i <= values.size(); ++i) append32(&out, static_cast<uint32_t>(8 * i));
  uint32_t at = 0;
  append32(&out, 0);
  // The running end is advanced before it is written, so after the leading 0 two values of 20
  // bytes give 20 and 40.
  for (const std::string& value : values) append32(&out, at += static_cast<uint32_t>(value.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    // Flipping the top bit and writing the high byte first makes plain byte comparison follow
    // signed integer order: key 0 starts with 80, while -1 would start with 7F and sort before it.
    const uint64_t key = (firstKey + i) ^ (uint64_t{1} << 63);
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<char>(key >> (8 * b)));
  }
  for (const std::string& value : values) out += value;
  return out;
}

ProllyHash put(ChunkStore* store, const std::string& bytes) {
  ProllyHash hash{};
  chunkStorePut(store, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), &hash);
  return hash;
}

// The number in the first eight bytes makes each value, and so each leaf's address, different.
// kValueSize must therefore be at least 8.
std::string leafValue(int64_t i) {
  std::string value(kValueSize, 'v');
  std::memcpy(value.data(), &i, sizeof i);
  return value;
}

// Builds the store at path: about chunks chunks in all, the garbage share of them unreachable.
void buildStore(const std::string& path, int64_t chunks, int garbagePercent) {
  // The store is built from the bottom up, since each parent holds the addresses of its children:
  // leaves, level-1 nodes, root, catalog, commit, branch.
  ChunkStore store{};
  chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate);
  // The split covers leaves only: 100,000 chunks at 50% give 50,000 live and 50,000 garbage
  // leaves, and the internal nodes, catalog and commit come on top.
  const int64_t garbage = chunks * garbagePercent / 100;
  const int64_t leaves = chunks - garbage;
  std::vector<std::string> level1;
  std::vector<std::string> children;
  for (int64_t i = 0; i < leaves; ++i) {
    children.push_back(std::string(reinterpret_cast<const char*>(put(&store, node(0, {leafValue(i)}, i)).bytes), 20));
    // A level-1 node is written when it is full or when the leaves run out, so a last, partly
    // filled group is not lost.
    if (static_cast<int>(children.size()) == kFanOut || i + 1 == leaves) {
      level1.push_back(std::string(reinterpret_cast<const char*>(put(&store, node(1, children, i)).bytes), 20));
      children.clear();
    }
  }
  // Live leaves hold 0 and up, these hold -1 and down, so none shares an address with a live leaf.
  // The returned hashes are dropped, which leaves them unreachable.
  for (int64_t i = 0; i < garbage; ++i) put(&store, node(0, {leafValue(-1 - i)}, i));
  const ProllyHash root = put(&store, node(2, level1, 0));
  std::string catalog = "D";
  append32(&catalog, 1);
  append32(&catalog, 2);
  catalog.push_back(1);
  catalog.append(reinterpret_cast<const char*>(root.bytes), 20);
  catalog.append(20, '\0');
  // The explicit length is needed because the literal contains a zero byte, where a plain C string
  // append would stop.
  catalog.append("\x01\0t", 3);
  std::string commit = "\x02";
  commit.push_back(0);
  const ProllyHash catalogHash = put(&store, catalog);
  commit.append(reinterpret_cast<const char*>(catalogHash.bytes), 20);
  commit.append(8, '\0');
  commit.append(std::string("\0\0\0\0\0\0", 6));
  const ProllyHash head = put(&store, commit);
  chunkStoreSetDefaultBranch(&store, "main");
  chunkStoreAddBranch(&store, "main", &head);
  // The refs are serialised after the branch is added and before the commit, so that what is
  // committed names the head; the branch is what makes the tree reachable.
  chunkStoreSerializeRefs(&store);
  chunkStoreCommit(&store);
  chunkStoreClose(&store);
}

// A rewrite by rename puts a different file at the path, so a changed inode number shows that it
// happened. Returns 0 when the file cannot be examined.
uint64_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

void BM_GcMarkAndSweep(benchmark::State& state) {
  const int64_t chunks = state.range(0);
  const int garbagePercent = static_cast<int>(state.range(1));
  DiskDir dir("gc-bench-");
  const std::string base = dir.file("base.vaskmere");
  const std::string path = dir.file("lib.vaskmere");
  buildStore(base, chunks, garbagePercent);
  int64_t removed = 0;
  int64_t kept = 0;
  int64_t rewritten = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each run needs a new copy of the base, because a collection removes the garbage and a second
    // run on the same file would find none.
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    // Read after the copy and before the collection, so only the collection can account for a
    // difference.
    const uint64_t inode = inodeOf(path);
    ChunkStore store{};
    chunkStoreOpen(&store, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB);
    state.ResumeTiming();
    if (gcRun(nullptr, &store, GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr) != SQLITE_OK) {
      state.SkipWithError("gc failed");
    }
    state.PauseTiming();
    chunkStoreClose(&store);
    rewritten += inodeOf(path) != inode ? 1 : 0;
    state.ResumeTiming();
  }
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["rewritten"] = static_cast<double>(rewritten);
  // This counter kind multiplies the value by the iteration count and divides by the time, so it
  // expects the figures of one run.
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(removed + kept), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GcMarkAndSweep)
    ->ArgsProduct({{100000, 1000000}, {0, 50}})
    ->ArgNames({"chunks", "garbage%"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VacuumInto(benchmark::State& state) {
  DiskDir dir("vacuum-bench-");
  const std::string path = dir.file("lib.vaskmere");
  const std::string target = dir.file("copy.vaskmere");
  buildStore(path, state.range(0), static_cast<int>(state.range(1)));
  ChunkStore store{};
  chunkStoreOpen(&store, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB);
  for (auto _ : state) {
    state.PauseTiming();
    // Each run starts without a target file; removing one that does not exist, as on the first
    // run, is no error.
    std::filesystem::remove(target);
    state.ResumeTiming();
    if (gcVacuumStoreInto(nullptr, &store, target.c_str(), nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("vacuum into failed");
    }
  }
  chunkStoreClose(&store);
  // The rate is based on the copy's size, not the source's, so it reflects the bytes written out.
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(std::filesystem::file_size(target)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VacuumInto)
    ->ArgsProduct({{100000, 1000000}, {0, 50}})
    ->ArgNames({"chunks", "garbage%"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A versioned database of about 100 MiB: 100,000 rows of 1,000 random bytes.
class LargeLibrary {
 public:
  LargeLibrary() : dir_("store-copy-bench-") {
    // The switch has to be on before sqlite3_open for the file to be created as a versioned one.
    // It outlives this call, so the destructor turns it off again.
    vaskmereSetVersionedOpenEnabled(true);
    sqlite3_open(path().c_str(), &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO t SELECT i, randomblob(1000) FROM n",
                 nullptr, nullptr, nullptr);
  }
  ~LargeLibrary() {
    // The connection closes here, before dir_ is destroyed as a member after this body has run.
    sqlite3_close(db_);
    vaskmereSetVersionedOpenEnabled(false);
  }
  // A copy would hold the same connection and close it a second time.
  LargeLibrary(const LargeLibrary&) = delete;
  LargeLibrary& operator=(const LargeLibrary&) = delete;

  sqlite3* db() const { return db_; }
  std::string path() const { return dir_.file("library.vaskmere"); }
  std::string copy() const { return dir_.file("copy.vaskmere"); }
  double bytes() const { return static_cast<double>(std::filesystem::file_size(path())); }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
};

void setBytesRate(benchmark::State& state, double bytes) {
  state.counters["bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainFileCopy(benchmark::State& state) {
  LargeLibrary library;
  for (auto _ : state) {
    // The baseline for the two benchmarks below: the library's connection stays open but idle
    // while its file is copied.
    std::filesystem::copy_file(library.path(), library.copy(), std::filesystem::copy_options::overwrite_existing);
  }
  setBytesRate(state, library.bytes());
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupStore(benchmark::State& state) {
  LargeLibrary library;
  sqlite3* dest = nullptr;
  // Opened while the library is alive, so the versioned switch is still on for the destination as
  // well.
  sqlite3_open(library.copy().c_str(), &dest);
  for (auto _ : state) {
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", library.db(), "main");
    // A step of -1 copies everything that remains in one call and reports SQLITE_DONE when
    // complete. The null test comes first so that no step runs on a backup that failed to start.
    if (backup == nullptr || sqlite3_backup_step(backup, -1) != SQLITE_DONE) state.SkipWithError("backup failed");
    sqlite3_backup_finish(backup);
  }
  sqlite3_close(dest);
  setBytesRate(state, library.bytes());
}
BENCHMARK(BM_BackupStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerializeStore(benchmark::State& state) {
  LargeLibrary library;
  sqlite3_int64 size = 0;
  for (auto _ : state) {
    // With flags of 0 the image is memory that the caller owns, hence the free in each iteration.
    // The call also sets size, which gives the rate below.
    unsigned char* image = sqlite3_serialize(library.db(), "main", &size, 0);
    if (image == nullptr) state.SkipWithError("serialize failed");
    sqlite3_free(image);
  }
  setBytesRate(state, static_cast<double>(size));
}
BENCHMARK(BM_SerializeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
