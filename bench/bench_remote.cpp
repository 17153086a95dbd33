// Remotes over file URLs and over HTTP, on the disk of TMPDIR. BM_Clone clones a library of about
// 100 MB and 500 MB (its notes hold random bodies, so no chunk repeats) into a fresh file; BM_PlainCopy
// reads the same library file, writes it to another file and syncs that, the floor a clone is
// measured against (compare their bytes_per_second, over wall time: a server's threads do part of
// the work). BM_HttpClone and BM_HttpPush clone the same
// library from the remote test server on loopback, and push it into an empty one, over plain HTTP
// (second argument 0) and HTTPS (1); their counters give the requests, the bytes the requests carried,
// the connections they went over and the share of the time that went to opening those (with TLS,
// their handshakes), measured as empty exchanges after the run. BM_PushOneRow and BM_FetchOneRow move
// one new row after a clone of 1e5 and 1e6 rows: their time should not grow with the library.
// BM_HttpsOneNoteSync times a one-note sync of 10,000 notes over HTTPS against a full clone of them.
// BM_CloneAgainstCopy clones 10,000 notes of 2 KB or about 100 MB over a file URL or HTTPS in
// alternating batches with a plain copy of the same file (bench/cold_clone.sh: in fresh processes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alternating_batches.h"
#include "btree/btree_kind.h"
#include "platform/testing/test_certificate_authority.h"
#include "remote/http_connection.h"
#include "engine/testing/remote_test_server.h"
#include "plain_copy.h"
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

  // A library of `rows` notes of `bodyBytes` each.
  std::string byRows(int64_t rows, int bodyBytes = 40) {
    const std::string name = "rows" + std::to_string(rows) + "x" + std::to_string(bodyBytes) + ".vaskmere";
    if (built_.count(name) == 0) {
      build(name, rows, bodyBytes);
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
BENCHMARK(BM_Clone)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PlainCopy(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.bySize(state.range(0));
  const std::string target = libraries.file("copy.bin");
  for (auto _ : state) {
    if (!bench::plainCopy(source, target)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
}
BENCHMARK(BM_PlainCopy)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A remote test server over `file` on loopback, HTTPS with a fresh authority the client trusts.
class BenchServer {
 public:
  BenchServer(const std::string& file, bool tls) {
    if (tls) {
      identity_ = authority_.issueServerIdentity();
      // A file of its own per authority: the client keeps one TLS context per trust file.
      static int authorities = 0;
      const std::string ca = Libraries::instance().file("ca" + std::to_string(++authorities) + ".pem");
      std::ofstream(ca) << authority_.certificatePem();
      setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    }
    server_ = std::make_unique<RemoteTestServer>(file, "/r/bench", tls ? &identity_ : nullptr);
  }
  ~BenchServer() {
    server_.reset();
    unsetenv("VASKMERE_CA_FILE");
  }
  std::string url() const { return server_->url("localhost"); }

  // Milliseconds of one exchange that carries nothing (a connection, with TLS its handshake, an
  // empty GET answered 404), over twenty: what each request costs beside its payload.
  double emptyExchangeMs(bool tls) const {
    const std::string request = "GET /none HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      HttpConnection* connection = vaskmereConnOpenTimeout("localhost", server_->loopback().port(), tls, 5000);
      if (connection == nullptr) continue;
      uint8_t* answer = nullptr;
      int64_t length = 0;
      if (vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(request.data()), int64_t(request.size())) == 0) {
        vaskmereConnReadResponse(connection, &answer, &length);
      }
      sqlite3_free(answer);
      vaskmereConnClose(connection);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 20;
  }

  std::vector<platform::testing::RecordedRequest> requests() const { return server_->loopback().requests(); }

  // Requests, request-body bytes and connections since the server started.
  void count(benchmark::State& state, bool tls, double elapsedMs) const {
    const auto log = server_->loopback().requests();
    const double connectMs = emptyExchangeMs(tls);
    double bytes = 0;
    std::map<int, bool> connections;
    for (const auto& request : log) {
      bytes += double(request.body.size());
      connections[request.remotePort] = true;
    }
    state.counters["requests"] = double(log.size());
    state.counters["request_bytes"] = bytes;
    state.counters["connections"] = double(connections.size());
    state.counters["connection_share"] = elapsedMs > 0 ? double(connections.size()) * connectMs / elapsedMs : 0;
  }

 private:
  platform::testing::TestCertificateAuthority authority_;
  platform::testing::TlsIdentity identity_;
  std::unique_ptr<RemoteTestServer> server_;
};

void BM_HttpClone(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.bySize(state.range(0));
  const std::string target = libraries.file("http_clone.vaskmere");
  const bool tls = state.range(1) != 0;
  const BenchServer server(source, tls);
  const std::string sql = "SELECT vask_clone('" + server.url() + "')";
  double elapsedMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    sqlite3* db = bench::openOrDie(target);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    bench::execOrDie(db, sql.c_str());
    elapsedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(db);
  }
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
  server.count(state, tls, elapsedMs);
}
BENCHMARK(BM_HttpClone)->ArgsProduct({{100, 500}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A clone into a fresh file against a plain copy of the source file with fsync, in alternating
// batches (counter `ratio`: clone time / copy time; `copy_share`: the clone's speed as a share of the
// copy's, goals 0.5 over file URLs and 0.4 over HTTPS). First argument: the library, 0 for 10,000
// notes of 2 KB, else its size in MB of random note bodies; second: 0 over a file URL, 1 over
// loopback HTTPS against the remote test server.
void BM_CloneAgainstCopy(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = state.range(0) == 0 ? libraries.byRows(10000, 2048) : libraries.bySize(state.range(0));
  const std::string target = libraries.file("measured_clone.vaskmere");
  const std::string copy = libraries.file("measured_copy.bin");
  std::unique_ptr<BenchServer> server;
  if (state.range(1) != 0) server = std::make_unique<BenchServer>(source, true);
  const std::string sql = "SELECT vask_clone('" + (server ? server->url() : "file://" + source) + "')";
  const auto clone = [&] {
    unlink(target.c_str());
    sqlite3* db = bench::openOrDie(target);
    bench::execOrDie(db, sql.c_str());
    sqlite3_close(db);
  };
  const auto [cloneSeconds, copySeconds] = bench::alternateBatches(state, clone, [&] {
    unlink(copy.c_str());
    if (!bench::plainCopy(source, copy)) state.SkipWithError("copy failed");
  });
  state.counters["copy_share"] = cloneSeconds > 0 ? copySeconds / cloneSeconds : 0;
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
}
BENCHMARK(BM_CloneAgainstCopy)
    ->ArgsProduct({{0, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

void BM_HttpPush(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.bySize(state.range(0));
  const std::string target = libraries.file("http_push.vaskmere");
  const bool tls = state.range(1) != 0;
  unlink(target.c_str());
  const BenchServer server(target, tls);
  sqlite3* db = bench::openOrDie(source);
  bench::execOrDie(db, ("SELECT vask_remote('add', 'bench', '" + server.url() + "')").c_str());
  double elapsedMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bench::execOrDie(db, "SELECT vask_push('bench', 'main')");
    elapsedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  bench::execOrDie(db, "SELECT vask_remote('remove', 'bench')");
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * sizeOf(source));
  server.count(state, tls, elapsedMs);
}
BENCHMARK(BM_HttpPush)->ArgsProduct({{100, 500}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A one-note sync of a library of 10,000 notes of 2 KB over loopback HTTPS, as the application
// runs one after an edit (a pull that finds nothing new, then the push of the note's commit), timed
// against a full clone of the same library from the same server in each iteration. Counters:
// `ratio` (median sync / median clone; goal under 0.05), `sync_ms`, `clone_ms`, and the requests
// and connections of the last sync.
void BM_HttpsOneNoteSync(benchmark::State& state) {
  Libraries& libraries = Libraries::instance();
  const std::string source = libraries.byRows(10000, 2048);
  const BenchServer server(source, true);
  const std::string cloned = libraries.file("sync_clone.vaskmere");
  const std::string device = libraries.file("sync_device.vaskmere");
  unlink(device.c_str());
  sqlite3* db = bench::openOrDie(device);
  bench::execOrDie(db, ("SELECT vask_clone('" + server.url() + "')").c_str());
  const std::string clone = "SELECT vask_clone('" + server.url() + "')";
  std::vector<double> syncs;
  std::vector<double> clones;
  size_t requests = 0;
  std::map<int, bool> connections;
  // The benchmark may run this more than once on the same library: edits go on across runs.
  static int64_t edits = 0;
  for (auto _ : state) {
    unlink(cloned.c_str());
    sqlite3* fresh = bench::openOrDie(cloned);
    auto start = std::chrono::steady_clock::now();
    bench::execOrDie(fresh, clone.c_str());
    clones.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_close(fresh);

    const std::string edit = "UPDATE notes SET body = randomblob(2048) WHERE id = printf('note%09d', " +
                             std::to_string(1 + edits++ % 10000) + "); SELECT vask_commit('-A', '-m', 'edit')";
    bench::execOrDie(db, edit.c_str());
    const size_t mark = server.requests().size();
    start = std::chrono::steady_clock::now();
    bench::execOrDie(db, "SELECT vask_pull('origin', 'main')");
    bench::execOrDie(db, "SELECT vask_push('origin', 'main')");
    syncs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(syncs.back());
    const auto log = server.requests();
    requests = log.size() - mark;
    connections.clear();
    for (size_t i = mark; i < log.size(); ++i) connections[log[i].remotePort] = true;
  }
  sqlite3_close(db);
  state.counters["sync_ms"] = median(syncs) * 1000;
  state.counters["clone_ms"] = median(clones) * 1000;
  state.counters["ratio"] = median(clones) > 0 ? median(syncs) / median(clones) : 0;
  state.counters["sync_requests"] = double(requests);
  state.counters["sync_connections"] = double(connections.size());
}
BENCHMARK(BM_HttpsOneNoteSync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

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
