// One worker process of the collection stress test: it writes transactions that each carry a unique
// token, commits with vask_commit, collects with vask_gc() and reopens its connection, in a random
// order, until it is killed. What it was told succeeded goes to its journal, one line per answer,
// written only after the statement returned:
//   "T <token> <rows>"   a transaction committed the token's row and that many item rows
//   "C <hash>"           vask_commit made that commit
//   "G <removed> <kept>" a collection ran
// A statement that fails with anything but a documented busy, conflict or collection refusal is
// written to the failure file and ends the worker with kUnexpectedFailureExit.
#pragma once

#include <string>

constexpr int kUnexpectedFailureExit = 3;

// How long a connection of the test, a worker's or the checking process's, waits out another
// process's lock.
constexpr int kStressBusyTimeoutMs = 5000;

struct StressWorker {
  std::string database;
  std::string journal;
  std::string failures;
  int id;
  unsigned seed;
};

// The schema the workers write to, created once before they start.
extern const char* const kStressSchema;

// Runs the worker in the calling (forked) process; never returns.
[[noreturn]] void runStressWorker(const StressWorker& worker);
