// The termination gate's rules over a fake store and a fake recovery controller, and the flush it
// starts: one per quit however often quit is asked, a failed one keeping the process alive.
#include <gtest/gtest.h>

#include "ui/app/termination_gate.h"

namespace pallimer {
namespace {

// Stores each flush message and holds the completion without calling it, so a test decides when
// the flush ends and whether it succeeded.
struct FakeStore : QuitStore {
  bool issue = false;
  bool busy = false;
  std::vector<std::string> flushes;
  std::function<void(bool)> completion;

  bool hasLibraryRecoveryIssue() const override { return issue; }
  bool isLibraryRecoveryBusy() const override { return busy; }
  void flushForTermination(std::string message, bool retiringSelection, std::function<void(bool)> done) override {
    // Checked inside the fake, so every flush in these tests has to ask for the selection to be
    // retired.
    EXPECT_TRUE(retiringSelection);
    flushes.push_back(std::move(message));
    // A later flush overwrites this, so `completion` belongs to the newest one.
    completion = std::move(done);
  }
};

struct FakeRecovery : QuitRecovery {
  bool working = false;
  int quitRequests = 0;
  bool isRunningWork() const override { return working; }
  void requestQuit() override { ++quitRequests; }
};

// One row: the inputs first, then the expected reply and the number of quit requests and flushes.
// A false `hasStore` or `hasRecovery` passes a null pointer to the gate.
struct GateCase {
  const char* name;
  bool hasStore;
  bool issue;
  bool hasRecovery;
  bool permitsQuit;
  bool recoveryWorking;
  bool busy;
  TerminateReply reply;
  int quitRequests;
  int flushes;
};

// A recovery issue is decided before work in progress. Permission to quit counts only with an
// issue: "permitted but no issue" still flushes and replies later. A busy store cancels the quit
// only when there is a controller to ask, so "busy without controller" flushes as well.
TEST(TerminationGate, TheFirstRuleThatAppliesDecides) {
  const GateCase cases[] = {
      {"no store", false, false, false, false, false, false, TerminateReply::now, 0, 0},
      {"issue without controller", true, true, false, false, false, false, TerminateReply::now, 0, 0},
      {"issue, quit permitted", true, true, true, true, false, false, TerminateReply::now, 0, 0},
      {"issue, not permitted", true, true, true, false, false, false, TerminateReply::cancel, 1, 0},
      {"issue beats working", true, true, true, false, true, true, TerminateReply::cancel, 1, 0},
      {"controller working", true, false, true, false, true, false, TerminateReply::cancel, 1, 0},
      {"restore running", true, false, true, false, false, true, TerminateReply::cancel, 1, 0},
      {"busy without controller", true, false, false, false, false, true, TerminateReply::later, 0, 1},
      {"permitted but no issue", true, false, true, true, false, false, TerminateReply::later, 0, 1},
      {"ordinary quit", true, false, false, false, false, false, TerminateReply::later, 0, 1},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gate for each row, because the completion is never called here and a started flush
    // would stay pending into the next row.
    TerminationGate gate;
    gate.setPermitsRecoveryQuit(c.permitsQuit);
    FakeStore store;
    store.issue = c.issue;
    store.busy = c.busy;
    FakeRecovery recovery;
    recovery.working = c.recoveryWorking;
    EXPECT_EQ(gate.shouldTerminate(c.hasStore ? &store : nullptr, c.hasRecovery ? &recovery : nullptr), c.reply);
    EXPECT_EQ(recovery.quitRequests, c.quitRequests);
    EXPECT_EQ(static_cast<int>(store.flushes.size()), c.flushes);
    EXPECT_EQ(gate.terminationPending(), c.flushes == 1);
  }
}

// The second quit gets the same reply but joins the running flush: two requests, one message, and
// one answer when it completes.
TEST(TerminationGate, QuitsDuringAFlushWaitForIt) {
  TerminationGate gate;
  FakeStore store;
  std::vector<bool> answers;
  QObject::connect(&gate, &TerminationGate::flushAnswered, [&](bool terminate) { answers.push_back(terminate); });
  EXPECT_EQ(gate.shouldTerminate(&store, nullptr), TerminateReply::later);
  EXPECT_EQ(gate.shouldTerminate(&store, nullptr), TerminateReply::later);
  EXPECT_EQ(store.flushes, std::vector<std::string>{"Edits on quit"});
  store.completion(true);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(gate.terminationPending());
}

// Failure answers false and clears the pending state, which is what lets the next quit start a
// second flush instead of waiting on the first.
TEST(TerminationGate, AFailedFlushKeepsRunningAndALaterQuitFlushesAgain) {
  TerminationGate gate;
  FakeStore store;
  std::vector<bool> answers;
  QObject::connect(&gate, &TerminationGate::flushAnswered, [&](bool terminate) { answers.push_back(terminate); });
  gate.shouldTerminate(&store, nullptr);
  store.completion(false);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(gate.terminationPending());

  EXPECT_EQ(gate.shouldTerminate(&store, nullptr), TerminateReply::later);
  EXPECT_EQ(store.flushes.size(), 2u);
  // This is the second flush's callback; `answers` still holds the first result, hence false, then
  // true.
  store.completion(true);
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

// The store is declared outside the inner scope because it keeps the callback after the gate is
// destroyed.
TEST(TerminationGate, AFlushCompletingAfterTheGateIsGoneIsIgnored) {
  FakeStore store;
  {
    TerminationGate gate;
    gate.shouldTerminate(&store, nullptr);
  }
  store.completion(true);  // must not touch the destroyed gate
}

}  // namespace
}  // namespace pallimer
