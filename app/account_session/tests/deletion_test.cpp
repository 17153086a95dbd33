// Account deletion: the service deleted it (every credential of the account removed), the outcome
// is unknown (signed out locally, identities and bindings kept), or it refused (nothing changed,
// the renewal timer armed again).
#include <gtest/gtest.h>

#include "app/account_session/session_error_classification.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Failure = AccountSessionFailure;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using Requests = std::vector<std::string>;
using platform::testing::LoopbackResponse;
using testing::AccountSessionBench;
using testing::finishes;
using testing::kClearedItems;
using testing::kSignedInItems;
using testing::SnapshotLog;
using testing::start;

// Nothing of the account: only the store's emptied unbind queue.
const Kinds kDeleted{"pending-device-unbind-v1"};
// The whole traffic a case in the table may cause. It is compared after the bench is drained, so a
// renewal or a device unbind sent behind the deletion would show up as an extra entry.
const Requests kDeletion{"DELETE /v1/account"};

// One call of the session-ended hook. The status is read inside the hook, which pins its order
// against publication: after a 202 the hook still sees signedIn, as deletionInProgress is
// published later, while with an unknown outcome signedOut is already published.
struct HookCall {
  bool deleted;
  Status statusWhenCalled;
  friend bool operator==(const HookCall&, const HookCall&) = default;
};

// One answer of the service and what must follow from it. Without a result, failure must be set:
// the test then calls it on the error, and calling an empty std::function throws. An empty
// published list means that the deletion published no new status.
struct DeletionCase {
  const char* name;
  std::function<void(AccountSessionBench&)> script;
  bool hookThrows;
  std::optional<AccountDeletionResult> result;
  std::function<bool(const std::exception_ptr&)> failure;  // for a failed deletion
  std::vector<Status> published;
  Requests requests;
  Kinds items;
  std::vector<HookCall> hookCalls;
  bool renewalArmed;
};

bool clientError(const std::exception_ptr& error, AccountClientError::Kind kind) {
  return isAccountClientError(error, kind);
}

TEST(AccountDeletion, Cases) {
  platform::testing::coreApplication();
  // Captures the response by value, because the returned script runs when the parameter is gone.
  const auto answer = [](LoopbackResponse response) {
    return [response](AccountSessionBench& bench) { bench.fake.answerNext("/v1/account", response); };
  };
  const auto outcomeUnknown = [](const std::exception_ptr& error) {
    return clientError(error, AccountClientError::Kind::deletionOutcomeUnknown);
  };
  // A 202 or 204 empties the keychain down to the unbind queue and gives the hook true. A 401 or a
  // lost connection leaves open whether the account is gone, so the session ends locally and the
  // hook gets false. A 503 is a definite refusal: the items stay, no hook runs and one timer is
  // armed.
  const DeletionCase cases[] = {
      {"202", [](AccountSessionBench&) {}, false, AccountDeletionResult::accepted, nullptr,
       {Status::deletionInProgress}, kDeletion, kDeleted, {{true, Status::signedIn}}, false},
      {"204", answer(LoopbackResponse::withStatus(204)), false, AccountDeletionResult::completed, nullptr,
       {Status::deletionCompleted}, kDeletion, kDeleted, {{true, Status::signedIn}}, false},
      {"503", answer(LoopbackResponse::withStatus(503)), false, std::nullopt,
       [](const std::exception_ptr& error) { return clientError(error, AccountClientError::Kind::deletionUnavailable); },
       {}, kDeletion, kSignedInItems, {}, true},
      {"401", answer(LoopbackResponse::withStatus(401)), false, std::nullopt, outcomeUnknown, {Status::signedOut},
       kDeletion, kClearedItems, {{false, Status::signedOut}}, false},
      {"a dropped connection", answer(LoopbackResponse::dropped()), false, std::nullopt, outcomeUnknown,
       {Status::signedOut}, kDeletion, kClearedItems, {{false, Status::signedOut}}, false},
      {"a hook throwing after 204", answer(LoopbackResponse::withStatus(204)), true, std::nullopt,
       [](const std::exception_ptr& error) {
         // Type and text must both match, so an error of the account client does not pass for the
         // hook's. The catch-all turns anything else into a failed expectation.
         try {
           std::rethrow_exception(error);
         } catch (const std::runtime_error& failure) {
           return std::string(failure.what()) == "registry unavailable";
         } catch (...) {
           return false;
         }
       },
       {Status::deletionCompleted}, kDeletion, kDeleted, {{true, Status::signedIn}}, false},
  };
  for (const DeletionCase& test : cases) {
    SCOPED_TRACE(test.name);
    AccountSessionBench bench;
    bench.signedIn();
    // Reading the profile puts a summary into the snapshot; without one, the later check that the
    // evidence has lost it would hold trivially.
    auto refreshed = start(bench.session->profile());
    ASSERT_TRUE(finishes(refreshed));
    bench.drain();
    ASSERT_TRUE(bench.session->snapshot().profileSummary);
    test.script(bench);
    std::vector<HookCall> hookCalls;
    bench.session->setSessionEnded([&](AccountKey account, bool deleted) -> QCoro::Task<void> {
      EXPECT_EQ(account, bench.account());
      // Recorded before the throw, so the throwing case counts its call too.
      hookCalls.push_back({deleted, bench.session->snapshot().status});
      if (test.hookThrows) throw std::runtime_error("registry unavailable");
      // Makes the lambda a coroutine, so the throw above travels in the returned task and not out
      // of the call itself.
      co_return;
    });
    SnapshotLog log(*bench.session);
    const auto evidenceBefore = bench.session->announcementEvidence().value();
    const std::size_t requestsBefore = bench.fake.requests().size();
    auto running = start(bench.session->deleteAccount());
    // The announcement evidence forgets the summary at once; the published snapshot keeps it.
    const auto evidence = bench.session->announcementEvidence().value();
    EXPECT_NE(evidence.revision, evidenceBefore.revision);
    EXPECT_FALSE(evidence.snapshot.profileSummary);
    EXPECT_TRUE(bench.session->snapshot().profileSummary);
    ASSERT_TRUE(finishes(running));
    bench.drain();

    if (test.result) {
      EXPECT_FALSE(running->error);
      EXPECT_EQ(running->value, test.result);
    } else {
      // A throwing hook ends here as well: its exception replaces the result, although the row
      // still expects deletionCompleted and an emptied keychain.
      EXPECT_TRUE(test.failure(running->error));
    }
    std::vector<Status> published = log.statuses();
    // The log opens with the status at the time it was attached, which is no effect of the
    // deletion.
    published.erase(published.begin());
    EXPECT_EQ(published, test.published);
    EXPECT_EQ(bench.requestsFrom(requestsBefore), test.requests);
    EXPECT_EQ(bench.itemKinds(), test.items);
    EXPECT_EQ(hookCalls, test.hookCalls);
    // Only the refused deletion leaves a live session to renew; after the others, a remaining
    // timer would act for a session that has ended.
    EXPECT_EQ(bench.clock.pendingTimers(), test.renewalArmed ? 1u : 0u);
  }
}

// A sign-out is let through while a deletion waits, unlike a second deletion or a restore. The
// deletion still returns accepted but publishes no status of its own. The hook runs twice: with
// false for the sign-out, then with true for the deletion.
TEST(AccountDeletion, ASignOutDuringTheRequestSkipsTheDeletionStateButNotTheDeletion) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  // Long enough for the sign-out's unbind job to finish first, even on a loaded machine.
  LoopbackResponse slow = LoopbackResponse::withStatus(202);
  slow.delay = 2s;
  bench.fake.answerNext("/v1/account", slow);
  std::vector<bool> hookCalls;
  bench.session->setSessionEnded([&](AccountKey, bool deleted) -> QCoro::Task<void> {
    hookCalls.push_back(deleted);
    co_return;
  });
  SnapshotLog log(*bench.session);
  const std::size_t requestsBefore = bench.fake.requests().size();
  auto deleting = start(bench.session->deleteAccount());
  // The service must have the request before the sign-out starts; otherwise the test might not
  // cover a deletion in flight.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.requestsTo("/v1/account") == 1; }));
  auto signingOut = start(bench.session->signOut());
  ASSERT_TRUE(finishes(signingOut));
  ASSERT_TRUE(finishes(deleting));
  bench.drain();
  EXPECT_FALSE(signingOut->error);
  EXPECT_EQ(deleting->value, AccountDeletionResult::accepted);
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedIn, Status::signedOut}));
  EXPECT_EQ(hookCalls, (std::vector{false, true}));
  // The sign-out's unbind job ran while the deletion waited for its answer.
  EXPECT_EQ(bench.requestsFrom(requestsBefore),
            (Requests{"DELETE /v1/account", "POST /session/challenge", "POST /session/renew",
                      "DELETE /v1/devices/current"}));
  // The job finished the unbind before the deletion ran: the account's identity set was gone, and
  // with it the way to its Apple binding, which stays behind (it leads to no identity any more).
  EXPECT_EQ(bench.itemKinds(), (Kinds{"apple-identity-binding-v1", "pending-device-unbind-v1"}));
}

TEST(AccountDeletion, IsRefusedSignedOutOrWhileAnotherOperationRuns) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  auto signedOut = start(bench.session->deleteAccount());
  ASSERT_TRUE(finishes(signedOut));
  EXPECT_EQ(signedOut->errorAs<Failure>(), Failure(Failure::Kind::signedOut));

  bench.signedIn();
  bench.drain();
  LoopbackResponse slow = LoopbackResponse::withStatus(202);
  // Keeps the first deletion in flight while the second and the restore are started, which must
  // fail and not queue behind it.
  slow.delay = 300ms;
  bench.fake.answerNext("/v1/account", slow);
  auto first = start(bench.session->deleteAccount());
  auto second = start(bench.session->deleteAccount());
  auto restoring = start(bench.session->restore());
  ASSERT_TRUE(finishes(second));
  ASSERT_TRUE(finishes(restoring));
  EXPECT_EQ(second->errorAs<Failure>(), Failure(Failure::Kind::operationInProgress));
  EXPECT_EQ(restoring->errorAs<Failure>(), Failure(Failure::Kind::operationInProgress));
  ASSERT_TRUE(finishes(first));
  EXPECT_EQ(first->value, AccountDeletionResult::accepted);
  // Counted over the whole test, so neither the signed-out attempt nor the second deletion reached
  // the service.
  EXPECT_EQ(bench.requestsTo("/v1/account"), 1);
}

}  // namespace
}  // namespace pallimer
