// Crash safety: a child process commits in a loop and is killed at random moments; every reopen must
// show a prefix of the committed sequence, and the next commit must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "ops_fixture.h"

namespace {

std::string valueChunk(int i) { return "value " + std::to_string(i); }

// The number of the last commit: main points at the chunk "value <i>"; -1 for an empty store.
int lastCommitted(ChunkStore* store) {
  const ProllyHash head = branchHead(store, "main");
  if (prollyHashIsEmpty(&head)) return -1;
  const std::string text = getText(store, head);
  if (text.rfind("value ", 0) != 0) return -2;
  return std::stoi(text.substr(6));
}

// Commit i: the value chunk, a filler chunk of varying size (so that kills land inside records) and
// main moved to the value.
int commitNumber(ChunkStore* store, int i) {
  ProllyHash value;
  int rc = putText(store, valueChunk(i), &value);
  if (rc == SQLITE_OK) rc = putText(store, std::string(static_cast<size_t>(100 + (i * 7919) % 20000), static_cast<char>('a' + i % 26)));
  if (rc == SQLITE_OK) rc = setBranches(store, {{"main", value}});
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

[[noreturn]] void commitForever(const std::string& path) {
  ChunkStore store{};
  if (chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate) != SQLITE_OK) _exit(2);
  for (int i = lastCommitted(&store) + 1;; ++i) {
    if (commitNumber(&store, i) != SQLITE_OK) _exit(3);
  }
}

TEST(OpsCrash, KilledWriterLeavesACommittedPrefix) {
  TempDir dir;
  const std::string path = dir.file("lib.db");
  std::mt19937 random(20261213);
  int last = -1;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) commitForever(path);
    usleep(static_cast<useconds_t>(2000 + random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);

    OpenStore store;
    ASSERT_EQ(store.open(path), SQLITE_OK);
    ASSERT_FALSE(store->notAStore);
    ASSERT_FALSE(store->logDamaged);
    const int now = lastCommitted(store.get());
    ASSERT_GE(now, last) << "a commit that was seen is never lost";
    for (int i = 0; i <= now; i += std::max(1, now / 16)) {
      ASSERT_EQ(getText(store.get(), hashOf(valueChunk(i))), valueChunk(i));
    }
    ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
    ASSERT_EQ(commitNumber(store.get(), now + 1), SQLITE_OK) << "the next commit succeeds";
    last = now + 1;
  }
  OpenStore final;
  ASSERT_EQ(final.open(path), SQLITE_OK);
  EXPECT_EQ(lastCommitted(final.get()), last);
}

}  // namespace
