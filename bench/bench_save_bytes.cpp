// What one save of a note appends to a notes library on the disk of TMPDIR. A save is the
// application's statement `UPDATE notes SET document=?, updated_at=? WHERE id=?` in autocommit (each
// its own SQL transaction); every 20th save is followed by the note store's commit: in `BEGIN
// IMMEDIATE`, a count of `vask_status` and `vask_commit('-A', '-m', ?)`. Each iteration is one save of
// the same note, its document one character longer than before, as typing leaves it. Libraries: 1,000
// and 10,000 notes of about 1.7 KB (arguments 0 and 1), and 1,000 notes with a note of 1 MB right
// after the saved one in key order (argument 2). The libraries are built once per process, their
// rows committed.
//
// Counters, bytes per save (the commits' bytes spread over the saves): `appended` in all, and split
// by what they hold: `leaf` and `internal` prolly nodes, `catalog`, `working_set`, `refs`, `commit`
// objects, `other` chunks (checkpoint pages), and the log's framing: `chunk_headers` (25 bytes per
// chunk record), `root_records` (169 bytes per commit boundary) and `padding` (alignment gaps).
// `commit_share` is the part of `appended` that the note store's commits wrote.
//
// `BM_BytesPerIndexedUpdate`: what an autocommitted UPDATE appends when it changes an indexed column
// of t(id INTEGER PRIMARY KEY, a TEXT, b TEXT) of 100,000 rows, a moving to a value just after its
// old one (as a timestamp column's does): the index takes a delete and an insert near each other.
// Counters as above, without the commits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chunkstore/log/internal/log_records.h"
#include "disk_dir.h"
#include "objects/chunk_kinds.h"
#include "prolly/node.h"
#include "sqlite3.h"
#include "versioned_library.h"

namespace {

using bench::checkOrDie;
using bench::drain;
using bench::execOrDie;
using bench::openOrDie;

constexpr int kSavesPerCommit = 20;
constexpr int kDocumentBytes = 1700;
constexpr int kLargeDocumentBytes = 1 << 20;

// Bytes of the appended log by what they hold.
struct AppendedBytes {
  double leaf = 0, internal = 0, catalog = 0, workingSet = 0, refs = 0, commit = 0, other = 0;
  double chunkHeaders = 0, rootRecords = 0, padding = 0;

  double total() const {
    return leaf + internal + catalog + workingSet + refs + commit + other + chunkHeaders + rootRecords + padding;
  }
};

void countChunk(const uint8_t* body, uint32_t length, AppendedBytes& bytes) {
  switch (vaskmereClassifyChunk(body, static_cast<int32_t>(length))) {
    case kChunkProllyNode:
      (body[prolly::kNodeLevelOffset] == 0 ? bytes.leaf : bytes.internal) += length;
      return;
    case kChunkCatalog: bytes.catalog += length; return;
    case kChunkWorkingSet: bytes.workingSet += length; return;
    case kChunkRefs: bytes.refs += length; return;
    case kChunkCommit: bytes.commit += length; return;
    default: bytes.other += length; return;
  }
}

// Walks the records the file gained beyond `from`.
void countAppended(const std::string& path, int64_t from, AppendedBytes& bytes) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(from);
  const std::vector<uint8_t> log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = 0;
  while (at < log.size()) {
    const uint8_t tag = log[at];
    if (tag == kRecordTagPadding) {
      bytes.padding += 1;
      at += 1;
    } else if (tag == kRecordTagRoot) {
      bytes.rootRecords += kRootRecordSize;
      at += kRootRecordSize;
    } else if (tag == kRecordTagChunk && at + kChunkRecordHeaderSize <= log.size()) {
      const ChunkRecordHeader header = decodeChunkRecordHeader(log.data() + at);
      bytes.chunkHeaders += kChunkRecordHeaderSize;
      countChunk(log.data() + at + kChunkRecordHeaderSize, header.length, bytes);
      at += kChunkRecordHeaderSize + header.length;
    } else {
      std::fprintf(stderr, "unreadable log record at %lld\n", static_cast<long long>(from + at));
      std::abort();
    }
  }
}

int64_t fileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// Deterministic text standing in for a note's canonical JSON.
std::string documentText(uint64_t seed, int bytes) {
  std::string text = "{\"containers\":[{\"kind\":\"text\",\"runs\":[{\"text\":\"";
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (static_cast<int>(text.size()) < bytes - 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += static_cast<char>('a' + (state >> 59) % 26);
    if ((state >> 40) % 7 == 0) text += ' ';
  }
  return text + "\"}]}]}";
}

// An upper-case UUID text; ids of consecutive seeds are scattered in key order.
std::string noteID(uint64_t seed) {
  uint64_t state = seed * 0xD1B54A32D192ED03ULL + 0x2545F4914F6CDD1DULL;
  std::string hex;
  for (int i = 0; i < 32; i++) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    hex += "0123456789ABCDEF"[state >> 60];
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The id that sorts right after `id` (whose last hex digit is below F): that digit one higher.
std::string nextID(std::string id) {
  char& last = id.back();
  last = last == '9' ? 'A' : static_cast<char>(last + 1);
  return id;
}

struct Library {
  Library(int notes, bool largeNeighbour)
      : dir("bench-save-bytes-" + std::to_string(notes) + (largeNeighbour ? "-large-" : "-")) {
    sqlite3* db = openOrDie(path());
    execOrDie(db,
              "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
              "updated_at TEXT NOT NULL, archived_at TEXT)");
    execOrDie(db, "CREATE TABLE IF NOT EXISTS app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    execOrDie(db, "INSERT INTO app_metadata VALUES ('schema_version', 2)");
    execOrDie(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    checkOrDie(sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (?, ?, ?, ?, NULL)", -1, &insert, nullptr), "prepare");
    const auto add = [&](const std::string& id, const std::string& document) {
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, document.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, "2026-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, "2026-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
      drain(insert);
    };
    for (int i = 0; i < notes; i++) add(noteID(i), documentText(i, kDocumentBytes));
    savedSeed = notes / 2;
    while (noteID(savedSeed).back() == 'F') savedSeed++;
    savedID = noteID(savedSeed);
    if (largeNeighbour) add(nextID(savedID), documentText(notes, kLargeDocumentBytes));
    sqlite3_finalize(insert);
    execOrDie(db, "COMMIT");
    execOrDie(db, "SELECT vask_commit('-A', '-m', 'Seed')");
    sqlite3_close(db);
  }

  std::string path() const { return dir.file("notes.vaskmere"); }

  DiskDir dir;
  uint64_t savedSeed = 0;
  std::string savedID;
};

const Library& library(int64_t kind) {
  static const Library thousand(1000, false);
  static const Library tenThousand(10000, false);
  static const Library besideLarge(1000, true);
  static const Library* const all[] = {&thousand, &tenThousand, &besideLarge};
  return *all[kind];
}

void setBytesCounters(benchmark::State& state, const AppendedBytes& bytes, int64_t count) {
  const auto perSave = [&](double value) { return benchmark::Counter(value / static_cast<double>(count)); };
  state.counters["appended"] = perSave(bytes.total());
  state.counters["leaf"] = perSave(bytes.leaf);
  state.counters["internal"] = perSave(bytes.internal);
  state.counters["catalog"] = perSave(bytes.catalog);
  state.counters["working_set"] = perSave(bytes.workingSet);
  state.counters["refs"] = perSave(bytes.refs);
  state.counters["commit"] = perSave(bytes.commit);
  state.counters["other"] = perSave(bytes.other);
  state.counters["chunk_headers"] = perSave(bytes.chunkHeaders);
  state.counters["root_records"] = perSave(bytes.rootRecords);
  state.counters["padding"] = perSave(bytes.padding);
}

void BM_BytesPerSave(benchmark::State& state) {
  static const char* const labels[] = {"1,000 notes", "10,000 notes", "beside a 1 MB note"};
  state.SetLabel(labels[state.range(0)]);
  const Library& lib = library(state.range(0));
  sqlite3* db = openOrDie(lib.path());
  sqlite3_stmt* save = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "UPDATE notes SET document=?, updated_at=? WHERE id=?", -1, &save, nullptr),
             "prepare");
  sqlite3_stmt* status = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT count(*) FROM vask_status", -1, &status, nullptr), "prepare");
  sqlite3_stmt* commit = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT vask_commit('-A', '-m', 'Edits')", -1, &commit, nullptr), "prepare");
  std::string document = documentText(lib.savedSeed, kDocumentBytes);
  AppendedBytes bytes;
  double commitShare = 0;
  int64_t saves = 0;
  for (auto _ : state) {
    document.insert(document.size() - 6, 1, static_cast<char>('a' + saves % 26));
    const std::string updated = "2026-12-17T10:" + std::to_string(10 + saves / 60 % 50) + ":" +
                                std::to_string(10 + saves % 50) + ".000Z";
    sqlite3_bind_text(save, 1, document.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(save, 2, updated.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(save, 3, lib.savedID.c_str(), -1, SQLITE_TRANSIENT);
    state.PauseTiming();
    const int64_t before = fileSize(lib.path());
    state.ResumeTiming();
    drain(save);
    state.PauseTiming();
    countAppended(lib.path(), before, bytes);
    if (++saves % kSavesPerCommit == 0) {
      const int64_t beforeCommit = fileSize(lib.path());
      const double counted = bytes.total();
      execOrDie(db, "BEGIN IMMEDIATE");
      drain(status);
      drain(commit);  // ends the transaction, as a commit of the caller's transaction does
      countAppended(lib.path(), beforeCommit, bytes);
      commitShare += bytes.total() - counted;
    }
    state.ResumeTiming();
  }
  sqlite3_finalize(save);
  sqlite3_finalize(status);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  setBytesCounters(state, bytes, saves);
  state.counters["commit_share"] = benchmark::Counter(commitShare / static_cast<double>(saves));
}
BENCHMARK(BM_BytesPerSave)->Arg(0)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesPerSave)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesPerSave)->Arg(2)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_BytesPerIndexedUpdate(benchmark::State& state) {
  static DiskDir dir("bench-save-bytes-indexed-");
  const std::string path = dir.file("table.vaskmere");
  std::filesystem::remove(path);
  sqlite3* db = openOrDie(path);
  execOrDie(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT)");
  execOrDie(db, "CREATE INDEX t_a ON t(a)");
  execOrDie(db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO t SELECT i, printf('%08d', i * 7919 % 100000), printf('%0100d', i) FROM n");
  sqlite3_stmt* update = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "UPDATE t SET a = printf('%08d.%d', id * 7919 % 100000, ?1) WHERE id = ?2", -1,
                                &update, nullptr),
             "prepare");
  AppendedBytes bytes;
  int64_t updates = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(update, 1, updates);
    sqlite3_bind_int64(update, 2, 1 + updates * 104729 % 100000);
    state.PauseTiming();
    const int64_t before = fileSize(path);
    state.ResumeTiming();
    drain(update);
    state.PauseTiming();
    countAppended(path, before, bytes);
    ++updates;
    state.ResumeTiming();
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  setBytesCounters(state, bytes, updates);
}
BENCHMARK(BM_BytesPerIndexedUpdate)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
