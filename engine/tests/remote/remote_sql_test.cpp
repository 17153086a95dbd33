// The remote procedures end to end on library files: clone, push, fetch, pull and the remotes
// table, then their argument checks and refusals as tables of cases.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;

class RemoteSqlTest : public RemoteFiles {};

// aHead carries the newest commit hash from block to block. Each block opens its own connections,
// so what it checks has to come from the files and not from the memory of an earlier connection.
TEST_F(RemoteSqlTest, ClonePushFetchPullBetweenThreeLibraries) {
  std::string aHead;
  {
    auto a = library("a.vaskmere");
    aHead = head(*a);
  }
  {
    auto b = open("b.vaskmere");
    EXPECT_EQ(b->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
    EXPECT_EQ(head(*b), aHead);
    EXPECT_EQ(b->rows("SELECT id, body FROM notes"), Rows({"n1|first"}));
    // The columns are name, url, fetch_specs and params. The fetch spec is a JSON array with one
    // mapping from the remote's branches to the tracking names, and params is an empty JSON
    // object.
    EXPECT_EQ(b->rows("SELECT * FROM vask_remotes"),
              Rows({"origin|" + url("a.vaskmere") + "|[\"refs/heads/*:refs/remotes/origin/*\"]|{}"}));
    EXPECT_EQ(b->rows("SELECT name, hash FROM vask_remote_branches"), Rows({"remotes/origin/main|" + aHead}));
    b->exec("INSERT INTO notes VALUES('n2', 'from b')");
    EXPECT_EQ(b->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
    EXPECT_EQ(b->value("SELECT vask_push('origin', 'main')"), "0");
    aHead = head(*b);
  }
  {
    auto a = open("a.vaskmere");
    // The push from b moved the branch in this file, and a connection opened afterwards finds n2
    // in its tables without any step taken on this side.
    EXPECT_EQ(head(*a), aHead);
    EXPECT_EQ(a->rows("SELECT id FROM notes ORDER BY id"), Rows({"n1", "n2"}));
    a->exec("INSERT INTO notes VALUES('n3', 'from a')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'three')").size(), 40u);
    aHead = head(*a);
  }
  {
    auto b = open("b.vaskmere");
    const std::string before = head(*b);
    EXPECT_EQ(b->value("SELECT vask_fetch('origin')"), "0");
    // A fetch moves the tracking branch and nothing else: the local head is still the old commit
    // while remotes/origin/main already shows the new one. The pull below is what moves the head
    // and the tables.
    EXPECT_EQ(head(*b), before);
    EXPECT_EQ(b->rows("SELECT name, hash FROM vask_remote_branches"), Rows({"remotes/origin/main|" + aHead}));
    EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
    EXPECT_EQ(head(*b), aHead);
    EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), Rows({"n1", "n2", "n3"}));
  }
  {
    auto c = open("c.vaskmere");
    EXPECT_EQ(c->value("SELECT vask_clone('" + url("b.vaskmere") + "')"), "0");
    EXPECT_EQ(head(*c), aHead);
    // The source is a clone too, with an origin and a tracking branch of its own, yet c must end
    // up with just one of each.
    EXPECT_EQ(c->rows("SELECT name FROM vask_remotes"), Rows({"origin"}));
    EXPECT_EQ(c->rows("SELECT name FROM vask_remote_branches"), Rows({"remotes/origin/main"}));
    auto b = open("b.vaskmere");
    EXPECT_EQ(b->error("SELECT vask_clone('" + url("c.vaskmere") + "')"),
              "database is not empty — clone into a fresh database");
  }
  // All three files must have converged on one head and the same number of rows, whether they got
  // the commits by push, pull or clone.
  for (const char* name : {"a.vaskmere", "b.vaskmere", "c.vaskmere"}) {
    auto db = open(name);
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok") << name;
    EXPECT_EQ(head(*db), aHead) << name;
    EXPECT_EQ(db->rows("SELECT count(*) FROM notes"), Rows({"3"})) << name;
  }
}

// One statement and the message that it must fail with. A null error marks a statement that must
// succeed; the loop that allows it compares with an empty string then.
struct ErrorCase {
  std::string sql;
  const char* error;
};

// When a call breaks more than one rule, the expected text shows which check comes first. Removing
// the unknown remote x with a third argument reports the argument count and not the missing
// remote, and cloning from an unknown scheme into this library reports its history before the URL
// is looked at.
TEST_F(RemoteSqlTest, ArgumentChecksComeInTheirOrder) {
  auto db = library("a.vaskmere");
  // The file b.vaskmere does not exist, which does not matter here: adding a remote does not open
  // it, and the cases below fail before they would.
  db->exec("SELECT vask_remote('add', 'origin', '" + url("b.vaskmere") + "')");
  // Actions are matched with their case, so ADD is unknown, while names are trimmed, so "  origin
  // " is a duplicate. In the push with '--force' as second argument, the count is enough, but the
  // option is not taken as a branch, which leaves the branch missing.
  const ErrorCase cases[] = {
      {"SELECT vask_remote('add')", "usage: vask_remote(action, name [, url])"},
      {"SELECT vask_remote(NULL, 'x')", "action and name required"},
      {"SELECT vask_remote('ADD', 'x', 'u')", "unknown action: use 'add', 'set-url' or 'remove'"},
      {"SELECT vask_remote('remove', 'x', 'u')", "too many arguments"},
      {"SELECT vask_remote('add', 'x')", "url required for add/set-url"},
      {"SELECT vask_remote('add', 'x', NULL)", "url required for add/set-url"},
      {"SELECT vask_remote('add', 'x', 'u', 'v')", "too many arguments"},
      {"SELECT vask_remote('set-url', 'x', 'u', 'v', 'w')", "too many arguments"},
      {"SELECT vask_remote('add', 'a.b', 'u')", "remote name invalid"},
      {"SELECT vask_remote('add', 'a/b', 'u')", "remote name invalid"},
      {"SELECT vask_remote('add', 'origin', 'u')", "remote already exists"},
      {"SELECT vask_remote('add', '  origin ', 'u')", "remote already exists"},
      {"SELECT vask_remote('remove', 'nobody')", "remote not found"},
      {"SELECT vask_remote('set-url', 'nobody', 'u')", "remote not found"},
      {"SELECT vask_remote('set-url', 'origin', 'u', NULL)", "expected URL required"},
      {"SELECT vask_remote('set-url', 'origin', 'u', 'file:///elsewhere')", "remote URL changed"},
      {"SELECT vask_fetch()", "usage: vask_fetch(remote [, branch])"},
      {"SELECT vask_fetch(NULL)", "remote name required"},
      {"SELECT vask_fetch('origin', 'main', 'x')", "too many arguments"},
      {"SELECT vask_fetch('nobody')", "remote not found"},
      {"SELECT vask_push('origin')", "usage: vask_push(remote, branch [, '--force'])"},
      {"SELECT vask_push('origin', 'main', 'extra')", "too many arguments"},
      {"SELECT vask_push('origin', '--force')", "remote and branch required"},
      {"SELECT vask_push('origin', 'main', '--hard')", "unknown option `--hard`"},
      {"SELECT vask_push('nobody', 'main')", "remote not found"},
      {"SELECT vask_pull('origin')", "usage: vask_pull(remote, branch)"},
      {"SELECT vask_pull('origin', NULL)", "remote and branch required"},
      {"SELECT vask_pull('origin', 'main', 'x')", "too many arguments"},
      {"SELECT vask_pull('nobody', 'main')", "remote not found"},
      {"SELECT vask_clone()", "usage: vask_clone(url)"},
      {"SELECT vask_clone(NULL)", "url required"},
      {"SELECT vask_clone('a', 'b')", "too many arguments"},
      {"SELECT vask_clone('ftp://x')", "database is not empty — clone into a fresh database"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(db->error(c.sql), c.error) << c.sql;
  // The refused add, set-url and remove calls must have left origin with its first URL.
  EXPECT_EQ(db->rows("SELECT name, url FROM vask_remotes"), Rows({"origin|" + url("b.vaskmere")}));
}

TEST_F(RemoteSqlTest, RemotesAreAddedTrimmedChangedAndRemovedWithTheirTracking) {
  library("a.vaskmere");
  auto b = open("b.vaskmere");
  // Spaces and the tab around the name are cut off, so the remote is stored as up, and its fetch
  // spec is built from the trimmed name.
  EXPECT_EQ(b->value("SELECT vask_remote('add', '  up \t', '" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(b->rows("SELECT name, fetch_specs, params FROM vask_remotes"),
            Rows({"up|[\"refs/heads/*:refs/remotes/up/*\"]|{}"}));
  // The fourth argument is the URL that the caller expects to find. The change goes through
  // because it equals the stored one; a different one gives "remote URL changed". Without it, as
  // in the second set-url below, the URL is replaced unconditionally.
  EXPECT_EQ(b->value("SELECT vask_remote('set-url', 'up', 'file:///x', '" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(b->value("SELECT url FROM vask_remotes WHERE name = 'up'"), "file:///x");
  EXPECT_EQ(b->value("SELECT vask_remote('set-url', 'up', '" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(b->value("SELECT vask_fetch('up', 'main')"), "0");
  EXPECT_EQ(b->rows("SELECT name FROM vask_remote_branches"), Rows({"remotes/up/main"}));
  // Removing the remote must also drop remotes/up/main, so that no tracking branch is left without
  // its remote.
  EXPECT_EQ(b->value("SELECT vask_remote('remove', 'up')"), "0");
  EXPECT_EQ(b->rows("SELECT name FROM vask_remotes"), Rows{});
  EXPECT_EQ(b->rows("SELECT name FROM vask_remote_branches"), Rows{});
}

TEST_F(RemoteSqlTest, UnknownSchemesAndMissingFilesOpenNothing) {
  library("a.vaskmere");
  auto b = open("b.vaskmere");
  const ErrorCase cases[] = {
      {"SELECT vask_remote('add', 'caps', 'FILE://" + path("a.vaskmere") + "')", nullptr},
      {"SELECT vask_fetch('caps', 'main')", "failed to open remote (URL must start with file:// or http://)"},
      {"SELECT vask_remote('add', 'web', 'http://127.0.0.1:1/x')", nullptr},
      {"SELECT vask_fetch('web', 'main')", "could not connect to remote"},
      {"SELECT vask_remote('add', 'gone', '" + url("missing.vaskmere") + "')", nullptr},
      {"SELECT vask_fetch('gone', 'main')", "failed to open remote (URL must start with file:// or http://)"},
      {"SELECT vask_pull('gone', 'main')", "failed to open remote (URL must start with file:// or http://)"},
      {"SELECT vask_clone('ftp://x')", "failed to open remote (URL must start with file:// or http://)"},
      {"SELECT vask_clone('" + url("missing.vaskmere") + "')", "failed to open remote"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(b->error(c.sql), c.error != nullptr ? c.error : "") << c.sql;
  // SQLite by default creates a missing file when it opens one. Fetch, pull and clone must not
  // leave such a file behind, unlike a push, which does create its target.
  EXPECT_EQ(access(path("missing.vaskmere").c_str(), F_OK), -1);
  EXPECT_EQ(b->value("PRAGMA integrity_check"), "ok");
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which is why the caller asserts that the first reading is not empty.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file URL naming a file that is there but holds no library (a plain SQL database, a text file):
// every procedure says what is wrong, with the code of a file that is not a database, and the file
// stays as it was.
TEST_F(RemoteSqlTest, AFileThatHoldsNoLibraryIsReportedAsSuch) {
  SqlDb(path("plain.db"), SqlDb::Kind::kStock).exec("CREATE TABLE x(a); INSERT INTO x VALUES(1)");
  // The temporary stream ends with this statement, which flushes and closes the file before a
  // procedure reads it.
  std::ofstream(path("notes.txt"), std::ios::binary) << "shopping list\n";
  auto a = library("a.vaskmere");
  auto fresh = open("fresh.vaskmere");
  for (const char* name : {"plain.db", "notes.txt"}) {
    const std::string before = fileText(path(name));
    ASSERT_FALSE(before.empty()) << name;
    a->exec("SELECT vask_remote('add', 'other', '" + url(name) + "')");
    // The clone runs on fresh, because a has history and would be refused for that before the file
    // was looked at.
    const struct {
      const SqlDb* db;
      std::string sql;
    } calls[] = {
        {a.get(), "SELECT vask_fetch('other', 'main')"},
        {a.get(), "SELECT vask_fetch('other')"},
        {a.get(), "SELECT vask_pull('other', 'main')"},
        {a.get(), "SELECT vask_push('other', 'main')"},
        {fresh.get(), "SELECT vask_clone('" + url(name) + "')"},
    };
    for (const auto& call : calls) {
      EXPECT_EQ(call.db->error(call.sql), "file is not a database") << name << ": " << call.sql;
      // The code is read before another statement runs on the same connection, since that would
      // replace it.
      EXPECT_EQ(sqlite3_errcode(call.db->get()), SQLITE_NOTADB) << name << ": " << call.sql;
    }
    // The name has to be free again for the next file, as adding an existing remote is an error.
    a->exec("SELECT vask_remote('remove', 'other')");
    EXPECT_EQ(fileText(path(name)), before) << name;
  }
  // The failed clones must not have left an origin behind.
  EXPECT_EQ(fresh->rows("SELECT name FROM vask_remotes"), Rows{});
}

// Remote names may hold control characters, and a library written elsewhere may hold any name at
// all: its fetch_specs value is always a JSON array of one string that reads back as written.
TEST_F(RemoteSqlTest, FetchSpecsAreJsonWhateverTheRemoteName) {
  auto db = library("a.vaskmere");
  // JSON does not allow the characters 1, 11 and 31 unescaped in a string, while 127 may stand as
  // it is.
  db->exec("SELECT vask_remote('add', 'ctl' || char(1) || 'x' || char(31) || char(11) || 'y' || char(127), 'u')");
  // This goes straight to the store, past vask_remote and its check of names, to get a quote, a
  // backslash and a newline into one.
  ASSERT_EQ(chunkStoreAddRemote(db->store(), "quote\"back\\slash\nline", "u"), SQLITE_OK);
  // json_extract undoes the escapes, so the comparison with the raw name shows that nothing was
  // lost. Each row gives 1 for valid JSON, 1 for the number of elements and 1 for equality.
  EXPECT_EQ(db->rows("SELECT json_valid(fetch_specs), json_array_length(fetch_specs), "
                     "json_extract(fetch_specs, '$[0]') = 'refs/heads/*:refs/remotes/' || name || '/*' "
                     "FROM vask_remotes"),
            Rows({"1|1|1", "1|1|1"}));
  // The stored text must hold the two-character escapes for the quote, the backslash and the
  // newline; the doubled backslashes here are those of the C++ literal.
  EXPECT_EQ(db->value("SELECT fetch_specs FROM vask_remotes WHERE name LIKE 'quote%'"),
            "[\"refs/heads/*:refs/remotes/quote\\\"back\\\\slash\\nline/*\"]");
}

}  // namespace
