// The command frame's parsers, driven through SQL functions on a plain connection the way the
// procedures receive their words: tables of argument lists and the options, positional words or
// exact error texts they give.
#include "vc/cmd_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "vc/cmd_author.h"
#include "vc/cmd_errors.h"

namespace {

// Targets for the option table in describeParse. An option that was not given must stay 0 or null,
// since the description tells given from not given by that alone. Only pair has both a seen field
// and a value; each other option has one of the two.
struct ParsedOptions {
  uint32_t all, amend, pair;
  const char *message, *author, *x, *pairValue;
};

// Describes what the parse found: seen options in table order with their values, then "|" and the
// positional words.
void describeParse(sqlite3_context* context, int argc, sqlite3_value** argv) {
  ParsedOptions o{};
  // The third field is the value rule, as the cases below pin it: 0 takes no value, 1 needs one
  // and inside a cluster takes the rest of the word, 2 needs one but takes the next word and lets
  // the cluster go on. So '-amsg' gives message 'sg', while '-pam', 'one', 'two' gives pair 'one',
  // then all, then message 'two'. The 6 passed to the parser must equal the number of entries
  // here.
  const VaskmereCmdOption options[] = {
      {"all", 'a', 0, &o.all, nullptr},        {"message", 'm', 1, nullptr, &o.message},
      {"amend", 0, 0, &o.amend, nullptr},      {"author", 0, 1, nullptr, &o.author},
      {nullptr, 'x', 1, nullptr, &o.x},        {"pair", 'p', 2, &o.pair, &o.pairValue},
  };
  // One callback serves both cmd and cmd1; the user data registered with each name decides whether
  // letters may be clustered.
  const int flags = *static_cast<int*>(sqlite3_user_data(context));
  VaskmereCmdArgs args;
  // The parser puts its error text on the context itself, so this path reports nothing. A failed
  // parse must leave args empty, because the return below does not clear it.
  if (vaskmereCmdParseArgs(context, argc, argv, options, 6, flags, &args) != SQLITE_OK) {
    EXPECT_EQ(args.count, 0);
    EXPECT_EQ(args.values, nullptr);
    return;
  }
  std::string out;
  if (o.all) out += "all ";
  if (o.message) out += std::string("message=") + o.message + " ";
  if (o.amend) out += "amend ";
  if (o.author) out += std::string("author=") + o.author + " ";
  if (o.x) out += std::string("x=") + o.x + " ";
  if (o.pair) out += std::string("pair=") + o.pairValue + " ";
  out += "|";
  for (int i = 0; i < args.count; ++i) out += std::string(" ") + args.texts[i];
  vaskmereCmdArgsClear(&args);
  EXPECT_EQ(args.count, 0);
  // The text is local to this call, so SQLite has to take its own copy before the string is
  // destroyed.
  sqlite3_result_text(context, out.c_str(), -1, SQLITE_TRANSIENT);
}

void parseAuthor(sqlite3_context* context, int, sqlite3_value** argv) {
  char* name = nullptr;
  char* email = nullptr;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (vaskmereCmdParseAuthor(context, text, &name, &email) != SQLITE_OK) return;
  // Null targets ask for the check alone: the same text must pass again without handing back
  // strings that someone would have to free.
  EXPECT_EQ(vaskmereCmdParseAuthor(context, text, nullptr, nullptr), SQLITE_OK);
  sqlite3_result_text(context, (std::string(name) + "|" + email).c_str(), -1, SQLITE_TRANSIENT);
  // The caller owns both strings, which come from SQLite's allocator and so go back through
  // sqlite3_free.
  sqlite3_free(name);
  sqlite3_free(email);
}

// An SQL NULL argument reaches the function as a null command name, which is how the nameless
// message gets tested.
void peerBusy(sqlite3_context* context, int, sqlite3_value** argv) {
  vaskmereCmdResultPeerBranchBusy(context, reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
}

struct Case {
  const char* call;
  const char* expected;
};

class CommandFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // SQLite keeps the pointers to these flags for as long as the functions are registered, so
    // they are static and outlive SetUp.
    static int clustered = kCmdAllowClusters;
    static int single = 0;
    sqlite3_create_function(db_, "cmd", -1, SQLITE_UTF8, &clustered, describeParse, nullptr, nullptr);
    sqlite3_create_function(db_, "cmd1", -1, SQLITE_UTF8, &single, describeParse, nullptr, nullptr);
    sqlite3_create_function(db_, "author", 1, SQLITE_UTF8, nullptr, parseAuthor, nullptr, nullptr);
    sqlite3_create_function(db_, "busy", 1, SQLITE_UTF8, nullptr, peerBusy, nullptr, nullptr);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The call's text result, or "error <code>: <message>".
  std::string run(const std::string& call) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, ("SELECT " + call).c_str(), -1, &stmt, nullptr), SQLITE_OK) << call;
    std::string out;
    const int rc = sqlite3_step(stmt);
    // Both the column text and the error message are copied before the finalize, which frees the
    // row. The call must give a non-NULL value on success, as the text pointer goes straight into
    // a string.
    if (rc == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      out = "error " + std::to_string(rc) + ": " + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.call), c.expected) << c.call;
  }

  sqlite3* db_ = nullptr;
};

// An empty inline value counts as none, so '--message=' followed by 'x' gives message 'x'. A word
// needed as a value is taken even when it looks like an option, as in '--message', '-a'. The first
// '--' ends the options and is dropped; a second one is an ordinary word, and so is a lone '-'.
// NULL words are skipped, and options are still found after positional words.
TEST_F(CommandFrame, ParsesOptionsClustersAndPositionalWords) {
  expectAll({
      {"cmd()", "|"},
      {"cmd('-am', 'msg')", "all message=msg |"},
      {"cmd('-amsg')", "all message=sg |"},
      {"cmd('-m', 'msg', 'a', 'b')", "message=msg | a b"},
      {"cmd('--message=x y')", "message=x y |"},
      {"cmd('--message=', 'x')", "message=x |"},
      {"cmd('--message', '-a')", "message=-a |"},
      {"cmd('--all', '--amend', 't')", "all amend | t"},
      {"cmd('--', '-m', '--all')", "| -m --all"},
      {"cmd('-a', '--', '--', 'x')", "all | -- x"},
      {"cmd('-', 'x')", "| - x"},
      {"cmd(NULL, 't', NULL, '-a')", "all | t"},
      {"cmd('-x', 'v')", "x=v |"},
      {"cmd('-xv')", "x=v |"},
      {"cmd('-pam', 'one', 'two')", "all message=two pair=one |"},
      {"cmd('--pair', 'v', 'w')", "pair=v | w"},
      {"cmd('--pair=v', 'w')", "pair=v | w"},
      {"cmd('-m', 'first', '-m', 'second')", "message=second |"},
      {"cmd(42, 'x')", "| 42 x"},
      {"cmd1('-a', '-m', 'x')", "all message=x |"},
  });
}

// Long names must match in full, so '--mess' is unknown, and so is '--amend=yes', because amend
// takes no value. With clusters the message names the bad letter, '-q' for '-aq'; without them it
// names the whole word. A missing value is reported under the long name, or the letter where there
// is none. Bytes 2d 61 00 are '-a' and a NUL, so even a trailing NUL is refused.
TEST_F(CommandFrame, RefusesBadWordsWithTheirExactTexts) {
  expectAll({
      {"cmd('--bogus')", "error 1: unknown option `--bogus`"},
      {"cmd('--amend=yes')", "error 1: unknown option `--amend=yes`"},
      {"cmd('--mess', 'x')", "error 1: unknown option `--mess`"},
      {"cmd('-q')", "error 1: unknown option `-q`"},
      {"cmd('-aq')", "error 1: unknown option `-q`"},
      {"cmd1('-ab')", "error 1: unknown option `-ab`"},
      {"cmd1('-am', 'x')", "error 1: unknown option `-am`"},
      {"cmd('--message')", "error 1: no value for option `message'"},
      {"cmd('--message=')", "error 1: no value for option `message'"},
      {"cmd('--message', NULL)", "error 1: no value for option `message'"},
      {"cmd('-am')", "error 1: no value for option `message'"},
      {"cmd('-x')", "error 1: no value for option `x'"},
      {"cmd('-p')", "error 1: no value for option `pair'"},
      {"cmd('--author')", "error 1: no value for option `author'"},
      {"cmd(x'2d6100')", "error 1: command arguments may not contain NUL bytes"},
      {"cmd('ok', x'610062')", "error 1: command arguments may not contain NUL bytes"},
      {"cmd('-m', x'610062')", "error 1: command arguments may not contain NUL bytes"},
  });
}

// The name ends at a space followed by '<', so 'Ann<a@b>' fails, and in 'A <b <c>' the last such
// pair splits, giving 'A <b' and 'c'. An empty address passes, an empty name does not. Text up to
// a ')' before the name is dropped, which leaves the leading space in ' Bo'.
TEST_F(CommandFrame, ParsesAuthors) {
  expectAll({
      {"author('Ann Lee <ann@example.com>')", "Ann Lee|ann@example.com"},
      {"author('Ann <>')", "Ann|"},
      {"author('A <b> (c')", "A|b (c"},
      {"author('A <b) C <d>')", "A|b"},
      {"author('x) Bo <b@x>')", " Bo|b@x"},
      {"author('A <b <c>')", "A <b|c"},
      {"author('Ann')", "error 1: Author not formatted correctly. Use 'Name <name@example.com>' format"},
      {"author(' <a>')", "error 1: Author not formatted correctly. Use 'Name <name@example.com>' format"},
      {"author('Ann <')", "error 1: Author not formatted correctly. Use 'Name <name@example.com>' format"},
      {"author('Ann<a@b>')", "error 1: Author not formatted correctly. Use 'Name <name@example.com>' format"},
      {"author('')", "error 1: Option 'author' requires a value"},
      {"author(NULL)", "error 1: Option 'author' requires a value"},
  });
}

// A null name falls back to the word 'branch'. The '%s%n' case shows that the name is inserted as
// plain text and is not read as a format.
TEST_F(CommandFrame, PeerBranchBusyNamesTheCommand) {
  expectAll({
      {"busy('commit')",
       "error 1: commit conflict: another connection committed to this branch. Please retry your transaction."},
      {"busy(NULL)",
       "error 1: branch conflict: another connection committed to this branch. Please retry your transaction."},
      {"busy('%s%n')",
       "error 1: %s%n conflict: another connection committed to this branch. Please retry your transaction."},
  });
}

// Allocations failing in turn while a prepared call parses its words and an author: the call fails
// with SQLITE_NOMEM and leaks nothing, or gives the full result.
TEST_F(CommandFrame, OutOfMemoryFailsTheCall) {
  alloc_faults::install();
  // Installing the allocator shut the library down; this connection is opened after it.
  sqlite3_close(db_);
  // Opens a new connection and registers the functions on it again; TearDown then closes this one.
  SetUp();
  const Case cases[] = {
      {"cmd('-am', 'msg', 'a', '--', '-b')", "all message=msg | a -b"},
      {"author('Ann Lee <ann@example.com>')", "Ann Lee|ann@example.com"},
  };
  for (const Case& c : cases) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, (std::string("SELECT ") + c.call).c_str(), -1, &stmt, nullptr), SQLITE_OK);
    // The point of failure moves one allocation later each round until the call gets through, so
    // each allocation made during the step is the first to fail once. The statement is prepared
    // beforehand to keep its own allocations out of the count, and the limit of 100 stops a call
    // that would not recover.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << "never succeeded";
      alloc_faults::failFrom(n);
      const int rc = sqlite3_step(stmt);
      // Faults go off straight after the step, so that reading the result and resetting the
      // statement are not hit by them.
      alloc_faults::failFrom(0);
      if (rc == SQLITE_ROW) {
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), c.expected);
        break;
      }
      ASSERT_EQ(rc, SQLITE_NOMEM) << c.call << " allocation " << n;
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
  }
}

}  // namespace
