// One step of bench/cold_clone.sh in a fresh process:
//   cold_clone_driver build <path> <notes> <body bytes>  a library of that many notes of random bodies
//   cold_clone_driver clone <url> <target>               vask_clone of the URL into a new file (the
//                                                        target must not exist)
//   cold_clone_driver copy <source> <target>             the source file read, written and synced
//   cold_clone_driver add-row <path>                     one new note committed to the library
//   cold_clone_driver fetch <clone>                      vask_fetch of origin's main into the clone,
//                                                        open already, as the application's library is
//   cold_clone_driver serve <path> <ca file>             the remote test server over the library on
//                                                        loopback HTTPS, its authority written to the
//                                                        file and its URL printed, until stdin closes
// clone, copy and fetch print the microseconds they took (clone from the open to the end of the
// close, fetch the statement alone).
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/testing/remote_test_server.h"
#include "plain_copy.h"
#include "platform/testing/test_certificate_authority.h"
#include "sqlite3.h"

namespace {

bool exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  return false;
}

bool onFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  ok = ok && exec(db, sql);
  sqlite3_close(db);
  return ok;
}

bool build(const std::string& path, const std::string& notes, const std::string& bodyBytes) {
  unlink(path.c_str());
  return onFile(path, "CREATE TABLE notes(id TEXT PRIMARY KEY, body BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + notes +
                             ") INSERT INTO notes SELECT printf('note%09d', i), randomblob(" + bodyBytes + ") FROM n;"
                             "SELECT vask_commit('-A', '-m', 'library')");
}

bool serve(const std::string& path, const std::string& caFile) {
  // The test server builds every answer in fresh buffers of about a megabyte; the allocator would map
  // and unmap each one, and its page faults would make the server, not the clone, the bound.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  platform::testing::TestCertificateAuthority authority;
  const platform::testing::TlsIdentity identity = authority.issueServerIdentity();
  std::ofstream(caFile) << authority.certificatePem();
  const RemoteTestServer server(path, "/r/bench", &identity);
  std::printf("%s\n", server.url("localhost").c_str());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return true;
}

template <class Step>
bool timed(Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = step();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (ok) std::printf("%lld\n", static_cast<long long>(micros.count()));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool ok = false;
  if (args.size() == 4 && args[0] == "build") {
    ok = build(args[1], args[2], args[3]);
  } else if (args.size() == 3 && args[0] == "clone") {
    ok = timed([&] { return onFile(args[2], "SELECT vask_clone('" + args[1] + "')"); });
  } else if (args.size() == 2 && args[0] == "add-row") {
    ok = onFile(args[1], "INSERT INTO notes SELECT printf('row%09d', count(*)), randomblob(1024) FROM notes;"
                         "SELECT vask_commit('-A', '-m', 'one row')");
  } else if (args.size() == 2 && args[0] == "fetch") {
    sqlite3* db = nullptr;
    ok = sqlite3_open_v2(args[1].c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    ok = ok && timed([&] { return exec(db, "SELECT vask_fetch('origin', 'main')"); });
    sqlite3_close(db);
  } else if (args.size() == 3 && args[0] == "copy") {
    ok = timed([&] { return bench::plainCopy(args[1], args[2]); });
  } else if (args.size() == 3 && args[0] == "serve") {
    ok = serve(args[1], args[2]);
  } else {
    std::fprintf(stderr, "usage: %s build <path> <notes> <body bytes> | clone <url> <target> | copy <source> <target> | add-row <path> | "
                 "fetch <clone> | serve <path> <ca file>\n", argv[0]);
    return 2;
  }
  return ok ? 0 : 1;
}
