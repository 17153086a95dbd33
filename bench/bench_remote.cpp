// Remotes over file URLs, on the disk of TMPDIR. BM_Clone clones a library of about 100 MB and
// 500 MB (its notes hold random bodies, so no chunk repeats) into a fresh file; BM_PlainCopy reads the
// same library file, writes it to another file and syncs that, the floor a clone is measured against
// (compare their bytes_per_second). BM_PushOneRow and BM_FetchOneRow move one new row after a clone
// of 1e5 and 1e6 rows: their time should not grow with the library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "versioned_library.h"

namespace {

// Library files built once per size and kept for the whole run.
class Libraries {
 public:
  static Libraries& instance() {
    static Libraries libraries;
    return libraries;
  }

  // A library of notes whose bodies take about `megabytes` MB.
  std::string bySize(int64_t megabytes) {
    const std::string name = "size" + std::to_string(megabytes) + ".vaskmere";
    if (built_.count(name) == 0) {
      build(name, megabytes * 1024, 1024);
      built_[name] = true;
    }
    return dir_.file(name);
  }

  // A library of `rows` short notes.
  std::string byRows(int64_t rows) {
    const std::string name = "rows" + std::to_string(rows) + ".vaskmere";
    if (built_.count(name) == 0) {
      build(name, rows, 40);
      built_[name] = true;
    }
    return dir_.file(name);
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  Libraries() : dir_("bench_remote") { vaskmereSetVersionedOpenEnabled(true); }

  void build(const std::string& name, int64_t rows, int bodyBytes) {
    sqlite3* db = bench::openOrDie(dir_.file(name));
    bench::execOrDie(db, "CREATE TABLE notes(id TEXT PRIMARY KEY, body BLOB)");
    const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(rows) + ") INSERT INTO notes SELECT printf('note%09d', i), randomblob(" +
                            std::to_string(bodyBytes) + ") FROM n";
    bench::execOrDie(db, sql.c_str());
    bench::execOrDie(db, "SELECT vask_commit('-A', '-m', 'library')");
    sqlite3_close(db);
  }

  DiskDir dir_;
  std::map<std::string, bool> built_;
};

int64_t sizeOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  const int64_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
  if (fd >= 0) close(fd);
  return size;
}

void BM_Clone(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.bySize(state.range(0));
  const std::string target = libraries.file("clone.vaskmere");
  const std::string sql = "SELECT vask_clone('file://" + source + "')";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    sqlite3* db = bench::openOrDie(target);
    state.ResumeTiming();
    bench::execOrDie(db, sql.c_str());
    sqlite3_close(db);
  }
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
}
BENCHMARK(BM_Clone)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainCopy(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.bySize(state.range(0));
  const std::string target = libraries.file("copy.bin");
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = open(source.c_str(), O_RDONLY);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t got = 0;
    while ((got = read(in, buffer.data(), buffer.size())) > 0) {
      if (write(out, buffer.data(), size_t(got)) != got) state.SkipWithError("write failed");
    }
    fsync(out);
    close(out);
    close(in);
  }
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
}
BENCHMARK(BM_PlainCopy)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// A clone of the library that pushes (or, with fetch, receives) one new row per iteration.
void moveOneRow(benchmark::State& state, bool fetch) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.byRows(state.range(0));
  const std::string clone = libraries.file(fetch ? "fetcher.vaskmere" : "pusher.vaskmere");
  unlink(clone.c_str());
  sqlite3* local = bench::openOrDie(clone);
  bench::execOrDie(local, ("SELECT vask_clone('file://" + source + "')").c_str());
  sqlite3* remote = bench::openOrDie(source);
  sqlite3* writer = fetch ? remote : local;
  const char* move = fetch ? "SELECT vask_fetch('origin', 'main')" : "SELECT vask_push('origin', 'main')";
  // The benchmark runs this more than once on the same library: row ids go on across runs.
  static int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string row = "INSERT INTO notes VALUES('" + std::string(fetch ? "f" : "p") + std::to_string(n++) +
                            "', x'00'); SELECT vask_commit('-A', '-m', 'one row')";
    bench::execOrDie(writer, row.c_str());
    state.ResumeTiming();
    bench::execOrDie(local, move);
  }
  sqlite3_close(remote);
  sqlite3_close(local);
}

void BM_PushOneRow(benchmark::State& state) { moveOneRow(state, false); }
void BM_FetchOneRow(benchmark::State& state) { moveOneRow(state, true); }
BENCHMARK(BM_PushOneRow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchOneRow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
