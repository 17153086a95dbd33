// Carrying out the user's answer about the notes of another account that this device shows,
// through the coordinator over a real registry and a real note store: the candidate each answer
// makes, the registry's switch to it, and each failure's rollback as the registry, the store, the
// staging folder and the transport show it.
#include "app/account_database/account_database_coordinator.h"

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/expected_failure.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_state/account_registry_store.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace other_account_notes_test {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;
using Decision = OtherAccountNotesDecision;

// The three ids ascend in the order Bob's, Alice's, Alice's uncommitted. Expected lists written in
// that order therefore match `noteIDs`, which orders by id, and `storeNoteIDs`, which sorts.
const std::string kBobNote = "00000000-0000-4000-8000-00000000000A";
const std::string kAliceNote = "00000000-0000-4000-8000-00000000000B";
const std::string kAliceUncommitted = "00000000-0000-4000-8000-00000000000C";
// The message of the one commit that a decision may add to the source's log.
const std::string kSourceCheckpoint = "Checkpoint before account activation";

// A type of its own lets a row check that the injected error itself reaches the caller, and not
// some other failure raised during the rollback.
struct InjectedFault : std::runtime_error {
  InjectedFault() : std::runtime_error("injected") {}
};

// Bob is active with his library open in the note store; Alice has a record and a database of her
// own (one committed note, one uncommitted) only when asked.
struct DecisionBench {
  // Alice is set up first and Bob's switch comes last, so Bob ends up active even when Alice
  // needed a switch of her own. The note store opens only after that, on Bob's database.
  DecisionBench(bool aliceHasDatabase, bool aliceNeedsImport) {
    AccountRegistryStore setup(folder.url("library"));
    if (aliceHasDatabase) {
      setup.ensureAccount(kAlice, std::nullopt);
      const QUrl alices = setup.databaseURL(kAlice);
      makeLibrary(alices, {kAliceNote});
      // Inserted straight into the table after the library was made, with no commit following, so
      // this note exists only as a working edit.
      Vaskmere(pathOf(alices)).execute(insertNote(kAliceUncommitted));
      // The needs-import mark is set by a completed switch to Alice whose fourth argument is true.
      // It stays on her record after Bob becomes active.
      if (aliceNeedsImport) setup.finishSwitch(setup.beginSwitch(kAlice, alices, std::nullopt, true, false));
    }
    setup.ensureAccount(kBob, std::nullopt);
    source = setup.databaseURL(kBob);
    makeLibrary(source, {kBobNote});
    setup.finishSwitch(setup.beginSwitch(kBob, source, std::nullopt, false, false));
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    store = std::make_unique<NoteStore>(std::move(environment), source, false);
    // The wait also ends on an error, so a store that cannot open does not hold the test until the
    // timeout.
    EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
    // The store was opened directly and not through the lifecycle, so the recorded calls start
    // empty and hold only what the coordinator asks for.
    lifecycle.forwardTo = store.get();
  }

  // Builds the SQL for a note with a legacy document and fixed times. The id must be a valid UUID,
  // because the parsed optional is dereferenced without a check.
  static std::string insertNote(const std::string& id) {
    const document::Uuid uuid = *document::Uuid::parse(id);
    const std::string stored = *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(id, uuid));
    return "INSERT INTO notes (id, document, created_at, updated_at) VALUES ('" + id + "', '" + stored +
           "', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z')";
  }

  // Asks the registry each time and keeps no copy: before a decision this is Alice's earlier
  // database, and after a successful one it is whatever her record names then.
  QUrl aliceDatabase() {
    const std::optional<AccountKey> key = kAlice;
    return awaitBlocking(registry->databaseURL(key));
  }
  AccountRegistrySnapshot snapshot() { return awaitBlocking(registry->load()); }
  // Runs one decision to its end and turns the outcome into a value: null for success, otherwise
  // the exception. Tests can then inspect the state after a failure without their own try blocks.
  std::exception_ptr decide(Decision decision, AccountKey account = kAlice) {
    try {
      awaitBlocking(coordinator.prepareOtherAccountDecision(decision, account, cancellation.token()));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Looks one level below the staging prefix for a database file. A missing staging folder sets
  // the error code and yields an empty iteration, so it counts as nothing left, and so does a
  // leftover folder without "notes.vaskmere".
  bool anyStagingLeft() const {
    std::error_code error;
    const auto staging = folder.path("library") / registry->layout().stagingPrefix();
    for (const auto& entry : std::filesystem::directory_iterator(staging, error)) {
      if (std::filesystem::exists(entry.path() / "notes.vaskmere")) return true;
    }
    return false;
  }
  int drainsOf(const AccountKey& account) const {
    int drains = 0;
    // Adds a bool, so each matching call counts as one and calls for another account or operation
    // as zero.
    for (const auto& call : transport->calls) drains += call.operation == "drainAndInvalidate" && call.account == account;
    return drains;
  }
  std::vector<std::string> storeNoteIDs() const {
    std::vector<std::string> ids;
    // Upper-case text matches the way the id constants are written; the sort makes the result
    // independent of the order in which the store lists its notes.
    for (const document::Note& note : store->list().notes()) ids.push_back(note.id.upperText());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  Harness harness;
  QUrl source;
  // Works on the same "library" folder as the separate `AccountRegistryStore` objects that the
  // setup and some tests use to prepare state.
  std::shared_ptr<AccountRegistry> registry = std::make_shared<AccountRegistry>(folder.url("library"));
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  std::shared_ptr<ScriptedAccountSyncProvisioning> provisioning = std::make_shared<ScriptedAccountSyncProvisioning>();
  std::unique_ptr<NoteStore> store;
  RecordingLifecycle lifecycle;
  platform::CancellationSource cancellation;
  // Callbacks keyed by coordinator step, run when that step is reported. A test fills this in
  // before `decide` to look at the registry, or to act, in the middle of a switch.
  std::map<CoordinatorStep, std::function<void()>> atStep;
  // Declared last because it is built from the members above and its step callback reads `atStep`.
  // Members are destroyed in reverse order, so it also goes before the lifecycle and the store it
  // works with.
  AccountDatabaseCoordinator coordinator{BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
                                         registry,
                                         transport,
                                         provisioning,
                                         lifecycle,
                                         &AccountNoteMerge::pull,
                                         true,
                                         {},
                                         [this](CoordinatorStep step) {
                                           // A step without an entry passes straight through.
                                           if (atStep.contains(step)) atStep.at(step)();
                                         }};
};

// A null message becomes an empty string, so every log entry still counts when sizes are compared.
std::vector<std::string> logMessages(const QUrl& url) {
  std::vector<std::string> messages;
  for (const auto& row : query(url, "SELECT message FROM vask_log")) messages.push_back(row.at(0).value_or(""));
  return messages;
}

// Reads the database file directly, past the note store, so a test can check separately what is
// stored and what the store shows.
std::vector<std::string> noteIDs(const QUrl& url) {
  std::vector<std::string> ids;
  for (const auto& row : query(url, "SELECT id FROM notes ORDER BY id")) ids.push_back(*row.at(0));
  return ids;
}

// One answer in one setting and what it must leave. A row with a failure expects the source back:
// Bob active on his database, Alice's database as it was, no staging database and no journal.
struct DecisionRow {
  std::string name;
  Decision decision;
  bool aliceHasDatabase;
  bool aliceNeedsImport;
  // Runs once the bench is complete and before the "before" snapshot is taken, so its changes are
  // part of the state that a rollback must restore.
  std::function<void(DecisionBench&)> arrange;
  Expectation failure;                      // empty: the switch succeeds
  std::vector<std::string> candidateNotes;  // Alice's database after a success
  // Compared as it stands: empty means the record must carry no value, not that the value does not
  // matter.
  std::optional<bool> needsImport;          // Alice's record after a success
  bool previousPathRetained;                // Alice's earlier database path kept after a success
  // Zero when the failure comes before the transport is asked to let go of Bob.
  int bobDrains;
  bool storeReopened;                       // the store shows a library again after a failure
  // A reverted switch leaves Alice's record naming the candidate: the registry keeps it, and
  // staging with it, since it refuses to remove a location it names.
  bool candidateStillNamed = false;
};

TEST(OtherAccountNotes, EachAnswerMakesItsCandidateOrIsUndone) {
  const std::vector<std::string> bobOnly = {kBobNote};
  // The result of adding: Bob's note and both of Alice's, her uncommitted one included.
  const std::vector<std::string> everyNote = {kBobNote, kAliceNote, kAliceUncommitted};
  // Success rows leave `arrange` and `failure` empty. Only adding to an existing database makes a
  // new file and retains the old one; keeping separate takes Alice's database as it is. Without a
  // database, adding gives a candidate with Bob's note and keeping separate gives an empty one,
  // both marked as needing an import.
  const std::vector<DecisionRow> rows = {
      {"add into the account's database", Decision::add, true, false, {}, {}, everyNote, std::nullopt, true, 1, true},
      {"add into the account's database that awaits an import", Decision::add, true, true, {}, {}, everyNote, true,
       true, 1, true},
      {"add without the account's database", Decision::add, false, false, {}, {}, bobOnly, true, false, 1, true},
      {"keep separate with the account's database", Decision::keepSeparate, true, false, {}, {},
       {kAliceNote, kAliceUncommitted}, std::nullopt, false, 1, true},
      {"keep separate with the account's database that awaits an import", Decision::keepSeparate, true, true, {}, {},
       {kAliceNote, kAliceUncommitted}, true, false, 1, true},
      {"keep separate without the account's database", Decision::keepSeparate, false, false, {}, {}, {}, true, false,
       1, true},
      {"a dirty unsynced account refuses a new candidate", Decision::keepSeparate, false, false,
       [](DecisionBench& t) {
         // The bench made no record for Alice in this row, so one is created here; the local state
         // can then be set on it. She still has no library file.
         AccountRegistryStore(t.folder.url("library")).ensureAccount(kAlice, std::nullopt);
         AccountRegistryStore(t.folder.url("library")).setLocalState(AccountLocalState::dirtyUnsynced, kAlice);
       },
       thrown<AccountRegistryFailure>(), {}, {}, false, 1, true},
      {"a malformed row in the account's database", Decision::add, true, false,
       [](DecisionBench& t) {
         // The text is no timestamp, and the update touches every note, so the merge meets a
         // malformed row whichever it reads first.
         Vaskmere(pathOf(t.aliceDatabase())).execute("UPDATE notes SET updated_at = 'yesterday'");
       },
       thrown<AccountNoteImportFailure>(), {}, {}, false, 1, true},
      {"an account database this application does not open", Decision::keepSeparate, true, false,
       [](DecisionBench& t) {
         // Keeping separate would use this database itself as the candidate, so changing it in
         // place is enough to have the candidate refused.
         Vaskmere handle(pathOf(t.aliceDatabase()));
         handle.execute("DROP TABLE notes");
         handle.execute("UPDATE app_metadata SET value = 99");
       },
       ofKind<Failure>(Failure::Kind::incompatibleIncomingDatabase), {},
       {}, false, 1, true},
      {"the store refuses the candidate", Decision::add, true, false,
       [](DecisionBench& t) { t.lifecycle.failNext("reopen", std::make_exception_ptr(InjectedFault())); },
       thrown<InjectedFault>(), {}, {}, false, 1, true, true},
      {"the transport cannot let go of the other account", Decision::add, true, false,
       [](DecisionBench& t) { t.transport->failNext("drainAndInvalidate", std::make_exception_ptr(InjectedFault())); },
       thrown<InjectedFault>(), {}, {}, false, 1, true},
      {"the store cannot let go of the source", Decision::add, false, false,
       [](DecisionBench& t) { t.lifecycle.failNext("drain", std::make_exception_ptr(InjectedFault())); },
       thrown<InjectedFault>(), {}, {}, false, 0, false},
  };
  // Each row gets its own bench, because a decision changes the registry, the files and the store
  // together.
  for (const DecisionRow& row : rows) {
    SCOPED_TRACE(row.name);
    DecisionBench t(row.aliceHasDatabase, row.aliceNeedsImport);
    if (row.arrange) row.arrange(t);
    const AccountRegistrySnapshot before = t.snapshot();
    // Empty when Alice has no record yet. The checks further down use that to skip comparisons
    // with an earlier state that never existed.
    const std::optional<AccountRecord> aliceBefore =
        before.record(kAlice) ? std::optional(*before.record(kAlice)) : std::nullopt;
    const std::vector<Vaskmere::Row> sourceRows = noteRows(t.source);
    const std::vector<std::string> sourceLog = logMessages(t.source);
    // A record does not imply a file: the dirty unsynced row has the first without the second. The
    // order of the test also matters, since the database URL is asked for only when there is a
    // record.
    const bool aliceFileBefore = aliceBefore && std::filesystem::exists(pathOf(t.aliceDatabase()));
    // Read only for rows that should succeed, since a failure row may have made the table
    // unreadable: one of them drops `notes` altogether.
    const std::vector<Vaskmere::Row> aliceRowsBefore =
        aliceFileBefore && !row.failure ? noteRows(t.aliceDatabase()) : std::vector<Vaskmere::Row>{};

    const std::exception_ptr error = t.decide(row.decision);

    const AccountRegistrySnapshot after = t.snapshot();
    EXPECT_FALSE(after.pendingSwitch);
    EXPECT_FALSE(t.coordinator.operationInProgress());
    // Holds for success and failure alike: whatever the answer, Bob's own notes stay as they were.
    EXPECT_EQ(noteRows(t.source), sourceRows);
    const std::vector<std::string> log = logMessages(t.source);
    // The source may gain at most one commit. With two entries before, two or three are accepted
    // after, and a third must be the checkpoint at the front.
    ASSERT_LE(log.size(), sourceLog.size() + 1);
    if (log.size() > sourceLog.size()) {
      EXPECT_EQ(log.front(), kSourceCheckpoint);
    }
    EXPECT_EQ(t.drainsOf(kBob), row.bobDrains);
    // Only the account being left is drained; the one being entered is not.
    EXPECT_EQ(t.drainsOf(kAlice), 0);
    if (row.failure) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(row.failure(error));
      // Staging must be empty after a failure, except where the registry still names the candidate
      // in it.
      EXPECT_EQ(t.anyStagingLeft(), row.candidateStillNamed);
      EXPECT_EQ(after.activeAccount, std::optional(kBob));
      EXPECT_EQ(after.activeDatabasePath(), before.activeDatabasePath());
      if (row.candidateStillNamed) {
        EXPECT_TRUE(after.record(kAlice)->databasePath.starts_with(t.registry->layout().stagingPrefix()));
        // The candidate was complete before the store refused it, so it holds all three notes
        // although Bob is active again.
        EXPECT_EQ(noteIDs(t.aliceDatabase()), (std::vector<std::string>{kBobNote, kAliceNote, kAliceUncommitted}));
      } else if (aliceBefore) {
        EXPECT_EQ(after.record(kAlice)->databasePath, aliceBefore->databasePath);
        EXPECT_EQ(after.record(kAlice)->needsImport, aliceBefore->needsImport);
      }
      if (row.storeReopened) {
        // The last call must go back to the source. When the store refuses the candidate, the
        // failed reopen of the candidate comes earlier in the list, and this one follows it.
        EXPECT_EQ(t.lifecycle.calls.back(), "reopen " + pathOf(t.source));
        EXPECT_EQ(t.storeNoteIDs(), bobOnly);
      } else {
        // The store never let go of the source here, so there is nothing to reopen. With zero
        // transport drains in the same row, this also fixes the order: the store is drained before
        // the transport.
        EXPECT_TRUE(std::none_of(t.lifecycle.calls.begin(), t.lifecycle.calls.end(),
                                 [](const std::string& call) { return call.starts_with("reopen"); }));
      }
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(after.activeAccount, std::optional(kAlice));
    const AccountRecord* alice = after.record(kAlice);
    ASSERT_TRUE(alice);
    // Resolved after the switch, so it is the database Alice's record names now, which differs
    // from the earlier one when notes were added to it.
    const QUrl candidate = t.aliceDatabase();
    EXPECT_EQ(noteIDs(candidate), row.candidateNotes);
    // The file and the running store must agree; a correct file alone would not show that the
    // store had moved to it.
    EXPECT_EQ(t.storeNoteIDs(), row.candidateNotes);
    EXPECT_EQ(t.lifecycle.calls.back(), "reopen " + pathOf(candidate));
    EXPECT_EQ(alice->needsImport, row.needsImport);
    // The candidate starts without a sync remote, whichever answer made it.
    EXPECT_EQ(remoteNames(candidate), std::vector<std::string>{});
    if (row.previousPathRetained) {
      ASSERT_TRUE(aliceBefore);
      EXPECT_NE(alice->databasePath, aliceBefore->databasePath);
      // The path just replaced must be the last one retained, after any that were there already.
      EXPECT_EQ(alice->retainedDatabasePaths.back(), aliceBefore->databasePath);
      // The account's earlier file is kept as it was, uncommitted edit included.
      EXPECT_EQ(noteIDs(awaitBlocking(t.registry->containedURL(aliceBefore->databasePath))),
                (std::vector<std::string>{kAliceNote, kAliceUncommitted}));
      // Alice's uncommitted note had to be committed in the candidate, and this message marks that
      // commit. It is searched for anywhere in the log, since its position is not part of what is
      // promised.
      const std::vector<std::string> candidateLog = logMessages(candidate);
      EXPECT_NE(std::find(candidateLog.begin(), candidateLog.end(), "Checkpoint retained account edits"),
                candidateLog.end());
    } else if (aliceBefore && aliceFileBefore) {
      // Keeping separate with a database reuses the same file: same path, nothing newly retained,
      // and rows equal in full. Rows where Alice had no database take neither branch.
      EXPECT_EQ(alice->databasePath, aliceBefore->databasePath);
      EXPECT_EQ(alice->retainedDatabasePaths, aliceBefore->retainedDatabasePaths);
      EXPECT_EQ(noteRows(candidate), aliceRowsBefore);
    }
  }
}

// Both cases must return without error and without touching the registry, the store or the
// transport, even though the answer is to add.
TEST(OtherAccountNotes, NothingToDecideChangesNothing) {
  struct Case {
    std::string name;
    bool aliceActive;
  };
  for (const Case& c : std::vector<Case>{{"the account is already active", true}, {"no account is active", false}}) {
    SCOPED_TRACE(c.name);
    DecisionBench t(true, false);
    AccountRegistryStore setup(t.folder.url("library"));
    // An empty target stands for no account, and the registry gives a database URL for that as
    // well.
    const std::optional<AccountKey> target = c.aliceActive ? std::optional(kAlice) : std::nullopt;
    const QUrl database = setup.databaseURL(target);
    // The bench creates libraries for accounts only, so the one used without an account has to be
    // made before the switch to it.
    if (!c.aliceActive) makeLibrary(database, {});
    setup.finishSwitch(setup.beginSwitch(target, database, std::nullopt, false, false));
    const AccountRegistrySnapshot before = t.snapshot();

    EXPECT_FALSE(t.decide(Decision::add));
    // Compares whole snapshots, so a change to any compared part of the registry would show, not
    // just one to the active account.
    EXPECT_EQ(t.snapshot(), before);
    EXPECT_TRUE(t.lifecycle.calls.empty());
    EXPECT_TRUE(t.transport->calls.empty());
  }
}

TEST(OtherAccountNotes, RefusesAnotherEnvironmentAndASecondCall) {
  DecisionBench t(false, false);
  // Same kind of key but another environment than the coordinator was built with. The refusal must
  // come before the store is drained, hence the empty call list.
  const std::exception_ptr mismatch = t.decide(Decision::add, AccountKey{"other-environment", "alice"});
  EXPECT_TRUE(ofKind<Failure>(Failure::Kind::sessionAccountMismatch)(mismatch));
  EXPECT_TRUE(t.lifecycle.calls.empty());

  std::exception_ptr second;
  // The hook runs inside the first decision, with its store already drained, so the second call
  // overlaps it for certain and needs no timing.
  t.atStep[CoordinatorStep::otherAccountStoreDrained] = [&] { second = t.decide(Decision::keepSeparate); };
  EXPECT_FALSE(t.decide(Decision::add));
  EXPECT_TRUE(ofKind<Failure>(Failure::Kind::operationInProgress)(second));
  // The refused call must not disturb the one under way, which still completes its switch to
  // Alice.
  EXPECT_EQ(t.snapshot().activeAccount, std::optional(kAlice));
}

TEST(OtherAccountNotes, JournalCarriesTheAnswersFlags) {
  struct Case {
    std::string name;
    Decision decision;
    bool aliceHasDatabase;
    bool needsImport;
    bool preservesDirtyCache;
  };
  // The import flag is set exactly when Alice has no database, and the dirty cache is preserved
  // only when notes are added to one she has. Adding with a database therefore gives false and
  // true, and adding without one gives true and false.
  const std::vector<Case> cases = {
      {"add with the database", Decision::add, true, false, true},
      {"add without", Decision::add, false, true, false},
      {"keep separate with the database", Decision::keepSeparate, true, false, false},
      {"keep separate without", Decision::keepSeparate, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionBench t(c.aliceHasDatabase, false);
    std::optional<AccountSwitchJournal> journal;
    // The journal exists only during the switch, so it is copied out at the step that follows its
    // writing; once `decide` returns, nothing is pending.
    t.atStep[CoordinatorStep::otherAccountJournalBegun] = [&] { journal = t.snapshot().pendingSwitch; };
    ASSERT_FALSE(t.decide(c.decision));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->fromAccount, std::optional(kBob));
    EXPECT_EQ(journal->toAccount, std::optional(kAlice));
    EXPECT_FALSE(journal->intendedCommit);
    // The journal must hold an explicit false, which an empty optional would not equal. Alice's
    // finished record differs: the same answer leaves its `needsImport` empty.
    EXPECT_EQ(journal->targetNeedsImport, std::optional(c.needsImport));
    EXPECT_EQ(journal->preservesDirtyCache, std::optional(c.preservesDirtyCache));
  }
}

}  // namespace
}  // namespace other_account_notes_test
}  // namespace pallimer::testing
