// Synchronizing the live account library through a staging copy, driven by activate() on the road
// where the account is active with its route and its file present. A scripted transport stands for
// the remote (its effects change the bound staging file as a pull would, or the live file while a
// push runs); a real note store shows the live file. Each case checks the registry record, the
// transport's calls and what it is bound to at the end, the note store's calls, and that the
// staging folder is gone.
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_database/tests/synchronizing_fixture.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace synchronizing_test {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;

const AccountRoute kRoute{kAlice, "route-alice", 3};
// The two old values differ, so a record check can tell a field that was left alone from one that
// was cleared or overwritten.
const std::string kOldHead = "00aa11bb";
const std::string kOldPending = "00cc22dd";

// Everything one case needs, built anew for each: an account folder, a live library with notes 1
// and 2, a scripted transport and a coordinator over them.
struct SyncRun {
  SyncRun() {
    // Gives the record an earlier remote head, so that a run that keeps it, clears it or replaces
    // it leaves three different results.
    library.setRemoteHead(kOldHead);
    coordinator = library.coordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
                                      transport);
  }

  // The file the transport was bound to by its latest bind.
  QUrl bound() const {
    // Searches from the latest call backwards, since the transport is bound several times in a
    // run: to staging for the exchange and to the live file at the end. Without any bind the
    // result is an empty URL.
    for (auto call = transport->calls.rbegin(); call != transport->calls.rend(); ++call) {
      if (call->operation == "bind") return call->database;
    }
    return {};
  }
  // A commit that came from the remote: a new note in the bound (staging) file.
  void remoteCommitsNote(int n) {
    // bound() is evaluated when the pull happens, not when the case is set up, because the staging
    // file is known only once the coordinator has bound it.
    transport->effects["pull"] = [this, n](const ScriptedAccountSyncing::Call&) { makeLibrary(bound(), {noteKey(n)}); };
  }
  // The note store's calls, the live file named "live".
  std::vector<std::string> lifecycleCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : library.lifecycle.calls) {
      if (call == "checkpoint " + std::string(AccountDatabaseCoordinator::kCheckpointMessage)) {
        calls.push_back("checkpoint");
      } else if (call == "reopen " + pathOf(library.live)) {
        calls.push_back("reopen live");
      } else {
        // Other calls pass through unchanged, so a reopen of some other file keeps its path and
        // fails the comparison instead of passing for "reopen live".
        calls.push_back(call);
      }
    }
    return calls;
  }

  // Declaration order matters from here on. The application exists before the objects that use Qt,
  // the folder before the library inside it, and the coordinator comes last so that it is
  // destroyed before the library and the lifecycle it refers to.
  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  LiveAccountLibrary library{folder.url("library"), kRoute};
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  platform::CancellationSource cancellation;
  std::unique_ptr<AccountDatabaseCoordinator> coordinator;
};

// How a run ended, as a short text: "" for success.
std::string outcome(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    // Rethrown so that the handlers can sort it by type. The std::exception handler has to stay
    // last, because handlers are tried in order and it would take any listed type that derives
    // from it.
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    return failure.kind() == Failure::Kind::unavailableRemote ? "unavailableRemote" : "another coordinator failure";
  } catch (const AccountSyncTransportFailure& failure) {
    return failure.kind() == AccountSyncTransportFailure::Kind::publicationUnknown ? "publicationUnknown"
                                                                                    : failure.description();
  } catch (const platform::CancelledError&) {
    return "cancelled";
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// What a push throws when it cannot tell whether its commit arrived. The coordinator answers it
// with a reconcilePush call, whose scripted result then decides how the run ends.
AccountSyncTransportFailure unknownOutcome() {
  return AccountSyncTransportFailure::publicationUnknown(VaskmereSyncError{}, "ffff");
}

// Which commit a record field holds: none, the one this run published (or meant to), or the one
// the record held before.
enum class Held { none, published, old };

// Turns a table entry into the value the record field must have. The caller passes the old value
// that belongs to the field: kOldPending for the pending push, kOldHead for the remote head.
std::optional<std::string> expected(Held held, const std::string& published, const std::string& old) {
  switch (held) {
    case Held::none:
      return std::nullopt;
    case Held::published:
      return published;
    case Held::old:
      return old;
  }
  return std::nullopt;
}

// The full exchange. The bind at index 2 is to the staging file, so the pull and the push work
// there, and the last bind returns the transport to the live file.
const std::vector<std::string> kExchanged = {"install", "bind", "bind", "pull", "push", "bind"};
// One checkpoint comes before the pull and one after it, which is why the roads that stop at or
// before the pull list only one.
const std::vector<std::string> kCheckpointsOnly = {"checkpoint", "checkpoint"};
// When the live file has to change, the store is drained before the merge and opened on the live
// file again afterwards.
const std::vector<std::string> kMergeRoad = {"checkpoint", "checkpoint", "drain preserving", "reopen live"};

// One road through a run: how it is provoked, then what it must leave behind. An empty setup or
// check is skipped.
struct Case {
  std::string name;
  std::function<void(SyncRun&)> setup;
  std::string outcome;
  std::vector<std::string> operations;
  std::vector<std::string> lifecycle;
  AccountLocalState state;
  Held pending;
  Held remoteHead;
  // Checks of this case alone, given the commit it published (or meant to).
  std::function<void(SyncRun&, const std::string&)> check;
};

TEST(SynchronizingTest, EachRoadLeavesTheRecordTransportStoreAndStagingAsItShould) {
  const std::vector<Case> cases = {
      {"nothing new", {}, "", kExchanged, kCheckpointsOnly, AccountLocalState::ready, Held::none, Held::published,
       [](SyncRun& run, const std::string& published) {
         EXPECT_EQ(published, AccountDatabaseCoordinator::head(run.library.live));
         // Neither side has anything new, so the merge is not called and the store stays open
         // throughout.
         EXPECT_EQ(run.library.merges, 0);
       }},
      {"the remote has a commit", [](SyncRun& run) { run.remoteCommitsNote(3); }, "", kExchanged, kMergeRoad,
       AccountLocalState::ready, Held::none, Held::published,
       [](SyncRun& run, const std::string& published) {
         EXPECT_EQ(published, AccountDatabaseCoordinator::head(run.library.live)) << "the merged head of both files";
         EXPECT_EQ(noteRows(run.library.live).size(), 3u);
         EXPECT_EQ(run.library.merges, 2);
         EXPECT_EQ(run.library.store->list().notes().size(), 3u) << "the store shows the merged library";
       }},
      {"an edit during the pull",
       [](SyncRun& run) {
         run.transport->effects["pull"] = [&run](const ScriptedAccountSyncing::Call&) {
           const document::Uuid id = noteID(1);
           // The edit goes through the store while the pull runs, after the staging copy was made.
           // The second checkpoint commits it, so the live file has moved on and the merge road is
           // taken although the remote sent nothing.
           run.library.store->updateDocument(id, document::SemanticDocument::legacy("edited meanwhile", id), std::nullopt);
         };
       },
       "", kExchanged, kMergeRoad, AccountLocalState::ready, Held::none, Held::published,
       [](SyncRun& run, const std::string& published) {
         EXPECT_EQ(published, AccountDatabaseCoordinator::head(run.library.live));
         const auto rows = query(run.library.live, "SELECT document FROM notes WHERE id = '" + noteKey(1) + "'");
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_NE(rows[0][0]->find("edited meanwhile"), std::string::npos) << "the edit is in the published commit";
       }},
      {"a committed edit during the push",
       [](SyncRun& run) {
         run.transport->effects["push"] = [&run](const ScriptedAccountSyncing::Call&) {
           // The new commit is too late for this push. The push itself succeeds, so nothing is
           // pending and its commit is the remote head, but the live file is already ahead and the
           // state must be dirtyUnsynced.
           makeLibrary(run.library.live, {noteKey(4)});
         };
       },
       "", kExchanged, kCheckpointsOnly, AccountLocalState::dirtyUnsynced, Held::none, Held::published, {}},
      {"a saved, uncommitted edit during the push",
       [](SyncRun& run) {
         run.transport->effects["push"] = [&run](const ScriptedAccountSyncing::Call&) {
           Vaskmere live(pathOf(run.library.live));
           // This change is not committed, so the live head stays where it was. Comparing heads
           // alone would report the library as ready; the expected dirtyUnsynced requires noticing
           // uncommitted changes as well.
           live.execute("UPDATE notes SET updated_at = '2026-03-01T00:00:00Z' WHERE id = '" + noteKey(2) + "'");
         };
       },
       "", kExchanged, kCheckpointsOnly, AccountLocalState::dirtyUnsynced, Held::none, Held::published, {}},
      {"a pending push and an unreachable remote",
       [](SyncRun& run) {
         run.library.setPendingPush(kOldPending);
         // The run stops at reconcilePush, before the pull, so both record fields keep their old
         // values. Index 3 in the calls is that reconcilePush, which must ask about the old
         // pending commit.
         run.transport->reconciliation = PushReconciliation::remoteUnavailable;
       },
       "unavailableRemote", {"install", "bind", "bind", "reconcilePush", "bind"}, {"checkpoint"},
       AccountLocalState::dirtyUnsynced, Held::old, Held::old,
       [](SyncRun& run, const std::string&) { EXPECT_EQ(run.transport->calls[3].commit, kOldPending); }},
      {"a pending push the remote is behind",
       [](SyncRun& run) {
         run.library.setPendingPush(kOldPending);
         // The old commit did not arrive, but that is no failure: the run goes on to pull and
         // push, and the newly published head replaces the pending one.
         run.transport->reconciliation = PushReconciliation::remoteBehind;
       },
       "", {"install", "bind", "bind", "reconcilePush", "pull", "push", "bind"}, kCheckpointsOnly,
       AccountLocalState::ready, Held::none, Held::published, {}},
      {"a pending push that diverged",
       [](SyncRun& run) {
         run.library.setPendingPush(kOldPending);
         // Divergence is handled like a remote that is behind: the pull that follows brings in the
         // other side before the push.
         run.transport->reconciliation = PushReconciliation::diverged;
       },
       "", {"install", "bind", "bind", "reconcilePush", "pull", "push", "bind"}, kCheckpointsOnly,
       AccountLocalState::ready, Held::none, Held::published, {}},
      {"an unknown push outcome, published",
       [](SyncRun& run) {
         run.transport->failNext("push", std::make_exception_ptr(unknownOutcome()));
         // The push throws but the remote turns out to hold the commit, so the run counts as a
         // success. Index 5 is the reconcilePush, asked about this run's commit and not an older
         // one.
         run.transport->reconciliation = PushReconciliation::published;
       },
       "", {"install", "bind", "bind", "pull", "push", "reconcilePush", "bind"}, kCheckpointsOnly,
       AccountLocalState::ready, Held::none, Held::published,
       [](SyncRun& run, const std::string& published) { EXPECT_EQ(run.transport->calls[5].commit, published); }},
      {"an unknown push outcome, published and advanced",
       [](SyncRun& run) {
         run.transport->failNext("push", std::make_exception_ptr(unknownOutcome()));
         // The commit is published, so the run succeeds, but the remote has moved to a later
         // commit. The published one is no longer its head, so no remote head is recorded.
         run.transport->reconciliation = PushReconciliation::publishedAndAdvanced;
       },
       "", {"install", "bind", "bind", "pull", "push", "reconcilePush", "bind"}, kCheckpointsOnly,
       AccountLocalState::ready, Held::none, Held::none, {}},
      {"an unknown push outcome, remote behind",
       [](SyncRun& run) {
         run.transport->failNext("push", std::make_exception_ptr(unknownOutcome()));
         // The remote does not have the commit, so the push's failure is reported after all, and
         // the commit stays pending for the next run to settle.
         run.transport->reconciliation = PushReconciliation::remoteBehind;
       },
       "publicationUnknown", {"install", "bind", "bind", "pull", "push", "reconcilePush", "bind"}, kCheckpointsOnly,
       AccountLocalState::dirtyUnsynced, Held::published, Held::none, {}},
      {"a hook that throws before the push",
       [](SyncRun& run) {
         run.library.onHook = [](AccountDatabaseActivationPoint point) {
           // No push is made, yet the commit is pending and the old remote head is gone, because
           // the record is changed before this hook runs.
           if (point == AccountDatabaseActivationPoint::beforePush) throw std::runtime_error("hook refused");
         };
       },
       "hook refused", {"install", "bind", "bind", "pull", "bind"}, kCheckpointsOnly, AccountLocalState::dirtyUnsynced,
       Held::published, Held::none, {}},
      {"a first merge that fails",
       [](SyncRun& run) {
         run.remoteCommitsNote(3);
         // The refusal comes before the merge touches anything, so the live file keeps its two
         // notes. The record has not reached the push stage either: nothing is pending and the old
         // remote head stands. The store must still be reopened.
         run.library.refuseNextMerge = true;
       },
       "merge refused", {"install", "bind", "bind", "pull", "bind"}, kMergeRoad, AccountLocalState::dirtyUnsynced,
       Held::none, Held::old,
       [](SyncRun& run, const std::string&) {
         EXPECT_EQ(run.library.merges, 1) << "the second merge does not run";
         EXPECT_EQ(noteRows(run.library.live).size(), 2u);
         EXPECT_TRUE(run.library.store->isDatabaseReady()) << "the store has its library again";
       }},
      {"a reopen that fails once",
       [](SyncRun& run) {
         run.remoteCommitsNote(3);
         // Only the first reopen fails. The coordinator tries again, so "reopen live" is listed
         // twice, but the run still ends with the first error. Both merges were done by then,
         // which is why the store shows three notes.
         run.library.lifecycle.failNext("reopen", std::make_exception_ptr(std::runtime_error("reopen refused")));
       },
       "reopen refused", {"install", "bind", "bind", "pull", "bind"},
       {"checkpoint", "checkpoint", "drain preserving", "reopen live", "reopen live"}, AccountLocalState::dirtyUnsynced,
       Held::none, Held::old,
       [](SyncRun& run, const std::string&) {
         EXPECT_EQ(run.library.merges, 2);
         EXPECT_TRUE(run.library.store->isDatabaseReady()) << "the second attempt opened the live file";
         EXPECT_EQ(run.library.store->list().notes().size(), 3u);
       }},
      {"cancelled during the pull",
       [](SyncRun& run) {
         // Cancelled while the pull is running, the run goes no further than the pull, but it
         // still binds the transport back to the live file and removes staging.
         run.transport->effects["pull"] = [&run](const ScriptedAccountSyncing::Call&) { run.cancellation.cancel(); };
       },
       "cancelled", {"install", "bind", "bind", "pull", "bind"}, {"checkpoint"}, AccountLocalState::dirtyUnsynced,
       Held::none, Held::old, {}},
      {"cancelled once staging is removed",
       [](SyncRun& run) {
         run.library.onStep = [&run](CoordinatorStep step) {
           // By now the push is done, so the record says ready with nothing pending, though the
           // run ends as cancelled and no remote head is recorded. A run left to finish binds once
           // after the push; this one binds twice.
           if (step == CoordinatorStep::syncStagingRemoved) run.cancellation.cancel();
         };
       },
       "cancelled", {"install", "bind", "bind", "pull", "push", "bind", "bind"}, kCheckpointsOnly,
       AccountLocalState::ready, Held::none, Held::none, {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRun run;
    if (c.setup) c.setup(run);
    // Read after setup, so that it is the head the run starts from.
    const std::string headBefore = AccountDatabaseCoordinator::head(run.library.live);
    std::exception_ptr error;
    try {
      const AccountDatabaseActivation activation =
          awaitBlocking(run.coordinator->activate(run.library.session(), run.cancellation.token()));
      EXPECT_EQ(activation.databaseURL, run.library.live);
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_EQ(outcome(error), c.outcome);
    EXPECT_FALSE(run.coordinator->operationInProgress());

    EXPECT_EQ(run.transport->operations(), c.operations);
    EXPECT_EQ(run.bound(), run.library.live) << "the transport ends bound to the live file";
    // Each expected list starts with install, bind, bind, so index 2 is the second bind on every
    // road, including those that fail.
    EXPECT_NE(run.transport->calls.at(2).database, run.library.live) << "the exchange ran on staging";
    EXPECT_EQ(run.lifecycleCalls(), c.lifecycle);
    EXPECT_TRUE(run.library.stagingEntries().isEmpty()) << run.library.stagingEntries().join(", ").toStdString();

    // The commit handed to push is the one published. The live head stands in only when no push
    // was made, as with the throwing hook, because an edit during the push moves the live head
    // past what was sent.
    std::string published = AccountDatabaseCoordinator::head(run.library.live);
    for (const ScriptedAccountSyncing::Call& call : run.transport->calls) {
      if (call.operation == "push") published = call.commit;
    }
    // Without a merge, staging and the live file keep the same head, so the run must publish
    // exactly what it found. Roads with a single checkpoint are not compared here, since they stop
    // before a push.
    if (c.lifecycle == kCheckpointsOnly) {
      EXPECT_EQ(published, headBefore) << "without a merge the live head is published";
    }
    const AccountRecord record = run.library.record();
    EXPECT_EQ(record.localState, c.state);
    EXPECT_EQ(record.pendingPushCommit, expected(c.pending, published, kOldPending));
    EXPECT_EQ(record.remoteHead, expected(c.remoteHead, published, kOldHead));
    if (c.check) c.check(run, published);
  }
}

}  // namespace
}  // namespace synchronizing_test
}  // namespace pallimer::testing
