// Local restore on real files: a library backed up by the store, damaged by SQL between runs,
// found corrupt at the next open, then prepared, confirmed and restored, or refused.
#include <QDir>
#include <QFileInfo>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_file_stamp.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using Kind = LibraryRestoreFailure::Kind;

// Gives the kind of a thrown LibraryRestoreFailure. A normal return and an exception of another
// type both give nullopt, so a test that expects a kind fails in either case, but nullopt alone
// does not prove that the call succeeded.
template <typename Run>
std::optional<Kind> restoreFailure(Run run) {
  try {
    run();
  } catch (const LibraryRestoreFailure& failure) {
    return failure.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// The tests take one route: damagedStore gives an incident, prepare turns it into a proposal, and
// restore wraps that proposal in a consent. The helpers block until the store's task ends, so an
// exception thrown in the task comes out of the helper call itself.
class LocalRestore : public testing::RecoveryFixture {
 public:
  // A library whose backup holds "kept"; "lost" was saved after it; then the file was damaged by
  // SQL while no store had it open, and a new store found it corrupt.
  std::unique_ptr<NoteStore> damagedStore(bool configured = true) {
    // This opens and closes a store of its own, so it has to end before the next store is opened
    // on the same file.
    damageAfterBackup();
    auto store = openStore();
    // An EXPECT, since a fatal assertion cannot return from a function with a result. Callers that
    // dereference the issue rely on it being there.
    EXPECT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    // The false skips the wait for a due backup. With configured false the store never learns of a
    // registry, which is what the "no registry" case needs.
    if (configured) configureBackups(*store, false);
    return store;
  }
  LibraryRestoreProposal prepare(NoteStore& store) { return awaitBlocking(store.prepareLocalLibraryRestore()); }
  LibraryRestoration restore(NoteStore& store, const LibraryRestoreProposal& proposal,
                             std::shared_ptr<LibraryRecoveryStorage> storage = {}) {
    return awaitBlocking(store.restoreLocalLibrary(LibraryRestoreConsent{proposal}, storage, nullptr));
  }
  QString corrupted() const { return libraryFolder + "/.recovery/corrupted"; }
};

// Each case builds a store that must refuse to prepare, with the expected kind. The quiesces
// column separates two stages: a busy refusal comes before the store's generation moves, while
// notCorruption and noLocalCopy are found only after it has moved.
TEST_F(LocalRestore, PreparationRefusals) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<NoteStore>(LocalRestore&)> make;
    Kind expected;
    bool quiesces;
  };
  const Case cases[] = {
      {"a recovery runs",
       [](LocalRestore& f) {
         auto store = f.damagedStore();
         store->recovery().setLibraryRecoveryBusy(true);
         return store;
       },
       Kind::busy, false},
      {"no issue", [](LocalRestore& f) {
         auto store = f.openStore();
         f.configureBackups(*store);
         return store;
       }, Kind::busy, false},
      {"no registry", [](LocalRestore& f) { return f.damagedStore(false); }, Kind::busy, false},
      {"the live file validates",
       [](LocalRestore& f) {
         auto store = f.openStore();
         f.configureBackups(*store);
         // The file is healthy and the failure is recorded by hand, so there is an issue to
         // prepare for, but validating the live file contradicts it.
         store->recordLibraryFailure(testing::diskFull(), f.liveURL);
         return store;
       },
       Kind::notCorruption, true},
      {"no accepted backup",
       [](LocalRestore& f) {
         auto store = f.damagedStore();
         // This removes the accepted backup while the damaged file and its issue stay.
         QDir(f.libraryFolder + "/.recovery").removeRecursively();
         return store;
       },
       Kind::noLocalCopy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so each one needs an emptied folder and a registry made
    // anew for it. Otherwise the backup and the damage of the case before would carry over.
    QDir(libraryFolder).removeRecursively();
    QDir().mkpath(libraryFolder);
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
    auto store = c.make(*this);
    // Read after the case has built its store, so that only a change made by the preparation
    // counts.
    const std::uint64_t generation = store->generation();
    const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
    EXPECT_EQ(restoreFailure([&] { prepare(*store); }), c.expected);
    EXPECT_EQ(store->generation() != generation, c.quiesces);
    EXPECT_FALSE(store->preparedLibraryRestoreID().has_value());
    // Here the preparation may publish the issue again, so only its id and diagnosis are compared.
    // In the other cases the whole issue must be equal.
    if (c.expected == Kind::noLocalCopy) {
      EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id, issue->id);
      EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity));
    } else {
      EXPECT_EQ(store->recovery().libraryRecoveryIssue(), issue);
    }
    // The first case set the busy flag itself and the refusal must not clear it. In the other
    // cases a flag still set would mean that the preparation did not release it.
    if (c.expected != Kind::busy || c.name != std::string("a recovery runs")) {
      EXPECT_FALSE(store->recovery().isLibraryRecoveryBusy());
    }
    // The flag is cleared and pending work settled before the next case deletes the folder.
    store->recovery().setLibraryRecoveryBusy(false);
    store.reset();
    settle();
  }
}

// Both proposals belong to one incident, but the second replaces the first. Of the three cancel
// calls, the first names an outdated proposal and the third repeats the second, so just one
// cancelled event is counted.
TEST_F(LocalRestore, OnlyTheNewestProposalIsPreparedAndItsCancelIsReportedOnce) {
  auto store = damagedStore();
  const LibraryRestoreProposal first = prepare(*store);
  const LibraryRestoreProposal second = prepare(*store);
  EXPECT_EQ(store->preparedLibraryRestoreID(), second.id);
  EXPECT_EQ(first.incident, second.incident);
  store->cancelLibraryRestore(first);
  EXPECT_EQ(store->preparedLibraryRestoreID(), second.id);
  store->cancelLibraryRestore(second);
  store->cancelLibraryRestore(second);
  EXPECT_FALSE(store->preparedLibraryRestoreID().has_value());
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::cancelled), 1);
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::detected), 1);
}

// Each case changes one thing between the proposal and the consent. The restore must then refuse
// with staleConsent and leave the live file's stamp, the issue and the missing "corrupted" folder
// as they were.
TEST_F(LocalRestore, AStaleConsentChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(LocalRestore&, NoteStore&, const LibraryRestoreProposal&)> meanwhile;
  };
  // Edits a copy of the current issue and sets it again, so the fields a case does not name stay
  // equal. An issue must be present, as damagedStore provides.
  const auto publish = [](NoteStore& store, auto change) {
    LibraryRecoveryIssue issue = *store.recovery().libraryRecoveryIssue();
    change(issue);
    store.recovery().setLibraryRecoveryIssue(issue);
  };
  const Case cases[] = {
      {"a newer preparation", [](LocalRestore& f, NoteStore& store, auto&) { f.prepare(store); }},
      {"the proposal was cancelled", [](LocalRestore&, NoteStore& store, auto& p) { store.cancelLibraryRestore(p); }},
      {"another incident",
       [&](LocalRestore&, NoteStore& store, auto&) {
         publish(store, [](LibraryRecoveryIssue& issue) { issue.id = testing::textNote("x").id; });
       }},
      {"another file",
       [&](LocalRestore& f, NoteStore& store, auto&) {
         publish(store, [&](LibraryRecoveryIssue& issue) { issue.databaseURL = QUrl::fromLocalFile(f.live + "-other"); });
       }},
      {"no longer corruption",
       [&](LocalRestore&, NoteStore& store, auto&) {
         publish(store, [](LibraryRecoveryIssue& issue) {
           issue.diagnosis = LibraryFailureDiagnosis::operational(LibraryOperationalFailure::busy);
         });
       }},
      {"the store quiesced again",
       [](LocalRestore&, NoteStore& store, auto&) { awaitBlocking(store.quiesceForLibraryRecovery()); }},
      {"a recovery runs", [](LocalRestore&, NoteStore& store, auto&) { store.recovery().setLibraryRecoveryBusy(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(libraryFolder).removeRecursively();
    QDir().mkpath(libraryFolder);
    registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
    auto store = damagedStore();
    const LibraryRestoreProposal proposal = prepare(*store);
    c.meanwhile(*this, *store, proposal);
    // Stamp and issue are read after the change, because some cases alter the issue themselves.
    // The comparison below then shows only what the restore did.
    const LibraryFileStamp stamp = LibraryFileStamp::read(liveURL);
    const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
    EXPECT_EQ(restoreFailure([&] { restore(*store, proposal); }), Kind::staleConsent);
    EXPECT_EQ(LibraryFileStamp::read(liveURL), stamp);
    EXPECT_FALSE(QFileInfo::exists(corrupted()));
    EXPECT_EQ(store->recovery().libraryRecoveryIssue(), issue);
    store->recovery().setLibraryRecoveryBusy(false);
    store.reset();
    settle();
  }
}

TEST_F(LocalRestore, ACandidateRejectedBeforeTheInstallLeavesTheIncidentAndTheProposal) {
  auto store = damagedStore();
  const LibraryRestoreProposal proposal = prepare(*store);
  // The backup's file is damaged here, not the live one, and only after the proposal was made, so
  // the restore has to find it out by itself.
  testing::zeroBytes(proposal.backup.databaseURL.toLocalFile());
  const LibraryFileStamp stamp = LibraryFileStamp::read(liveURL);
  const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
  EXPECT_ANY_THROW(restore(*store, proposal));
  EXPECT_EQ(LibraryFileStamp::read(liveURL), stamp);
  EXPECT_EQ(store->recovery().libraryRecoveryIssue(), issue);
  // Unlike a completed install, this failure does not use up the proposal: it stays the prepared
  // one and the incident stays open.
  EXPECT_EQ(store->preparedLibraryRestoreID(), proposal.id);
  EXPECT_FALSE(store->recovery().lastLibraryRecovery().has_value());
  EXPECT_FALSE(store->recovery().isLibraryRecoveryBusy());
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::failed), 1);
}

TEST_F(LocalRestore, AnInstallThatCannotBeActivatedKeepsTheIncidentWithAnEmptyStore) {
  auto store = damagedStore();
  const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
  const LibraryRestoreProposal proposal = prepare(*store);
  // The hook throws when the storage reaches beforeActiveValidation, by which time the replacement
  // is installed but not yet accepted as the active library.
  auto storage = std::make_shared<LibraryRecoveryStorage>(
      QUrl::fromLocalFile(libraryFolder), [](LibraryRecoveryStorage::Point point, const QString&) {
        if (point == LibraryRecoveryStorage::Point::beforeActiveValidation) throw std::runtime_error("power cut");
      });
  EXPECT_THROW(restore(*store, proposal, storage), LibraryActivationIncomplete);
  settle();
  EXPECT_TRUE(store->list().notes().empty());
  EXPECT_FALSE(store->isDatabaseReady());
  // The recovery is recorded and the issue remains at the same time: the file was replaced, but
  // its activation is still pending. The proposal is spent, so the same consent cannot be used
  // again.
  ASSERT_TRUE(store->recovery().lastLibraryRecovery().has_value());
  EXPECT_EQ(store->recovery().lastLibraryRecovery()->incident, issue->id);
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id, issue->id);
  EXPECT_TRUE(store->hasPendingLibraryActivation());
  EXPECT_FALSE(store->preparedLibraryRestoreID().has_value());
  EXPECT_FALSE(store->databaseURL().has_value() && store->isDatabaseReady());
}

TEST_F(LocalRestore, AReplacementThatDoesNotLoadFailsAsAnInvalidJournal) {
  auto store = damagedStore();
  const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
  const LibraryRestoreProposal proposal = prepare(*store);
  // Armed only after the preparation, so the loads of the opening stores cannot use it up. The
  // injected error is a full disk, yet the restore must report invalidJournal.
  injection->failNext("load", testing::diskFull());
  EXPECT_EQ(restoreFailure([&] { restore(*store, proposal); }), Kind::invalidJournal);
  ASSERT_TRUE(store->recovery().lastLibraryRecovery().has_value());
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id, issue->id);
  EXPECT_TRUE(store->hasPendingLibraryActivation());
  EXPECT_FALSE(store->isDatabaseReady());
  EXPECT_FALSE(store->recovery().isLibraryRecoveryBusy());
}

TEST_F(LocalRestore, ASuccessfulRestorePublishesItsOutcomeAtOnceAndBacksUpAgain) {
  auto store = damagedStore();
  const OptionalRecoveryIssue issue = store->recovery().libraryRecoveryIssue();
  const LibraryRestoreProposal proposal = prepare(*store);
  std::vector<std::string> seen;
  // Notes what an observer sees at the moment the busy flag drops. If the flag dropped before the
  // outcome was published, the entry would read "issue, not restored"; a second drop would add a
  // second entry.
  QObject::connect(&store->recovery(), &LibraryRecoveryModel::isLibraryRecoveryBusyChanged, [&] {
    if (store->recovery().isLibraryRecoveryBusy()) return;
    seen.push_back(std::string(store->recovery().libraryRecoveryIssue() ? "issue" : "no issue") +
                   (store->recovery().lastLibraryRecovery() ? ", restored" : ", not restored"));
  });
  const LibraryRestoration restoration = restore(*store, proposal);
  EXPECT_EQ(seen, std::vector<std::string>{"no issue, restored"});
  EXPECT_EQ(store->recovery().lastLibraryRecovery(), restoration);
  EXPECT_EQ(restoration.incident, issue->id);
  EXPECT_EQ(restoration.databaseURL, liveURL);
  // "lost" was saved after the backup, so it does not come back.
  EXPECT_EQ(noteTexts(*store), "kept;");
  EXPECT_TRUE(store->canEditLibrary());
  EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::restoredLocal), 1);
  // A separate storage object reads the journal from disk, so the activated phase is known to be
  // written and not just held by the store.
  LibraryRecoveryStorage journal(QUrl::fromLocalFile(libraryFolder));
  EXPECT_EQ(journal.read(restoration.artifactURL.toLocalFile()).phase, LibraryRecoveryPhase::activated);

  const std::string before = acceptedFingerprint();
  // An empty fingerprint means no accepted backup, and the comparison at the end needs a real one
  // to start from.
  ASSERT_FALSE(before.empty());
  addNote(*store, "after the restore");
  // The clock moves only once the scheduler has work, so the time that passes counts for the new
  // note's backup.
  waitForBackupDue(*store);
  advance(121);
  waitFor([&] { return acceptedFingerprint() != before; });
}

}  // namespace
}  // namespace pallimer
