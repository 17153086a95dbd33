// The registry actor on a real library folder, from a fresh folder through a published and
// reverted anonymous library.
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <QFileInfo>

#include "app/account_state/account_registry.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;
using platform::testing::awaitBlocking;

// Returns the permission bits of the path itself, since lstat does not follow a symbolic link. If
// the call fails, the zeroed struct makes the result 0, which matches neither 0600 nor 0700, so a
// missing path fails the expectation.
unsigned modeOf(const QString& path) {
  struct stat status {};
  ::lstat(QFile::encodeName(path).constData(), &status);
  return status.st_mode & 07777;
}

// Walks one library through its whole cycle, with each step relying on the state the previous one
// stored: register the account, stage a copy, begin and finish the switch, then revert it.
TEST(AccountRegistryEndToEnd, PublishesTheAnonymousLibraryAndRevertsIt) {
  platform::testing::coreApplication();
  LibraryFolder folder;
  AccountRegistry registry(folder.url());
  writeBytes(folder.at("notes.vaskmere"), "anonymous notes");

  const AccountRegistrySnapshot fresh = awaitBlocking(registry.load());
  EXPECT_EQ(fresh, AccountRegistrySnapshot());
  // Loading a fresh folder gives the defaults without writing a registry file, although the lock
  // file and its private directory exist by then.
  EXPECT_FALSE(QFileInfo::exists(folder.at("AccountSync/registry-v1.json")));
  EXPECT_EQ(modeOf(folder.at("AccountSync/registry.lock")), 0600u);
  EXPECT_EQ(modeOf(folder.at("AccountSync")), 0700u);

  const AccountKey alice{"prod", "alice"};
  const std::optional<AccountRoute> route = AccountRoute{alice, "route-1", 1};
  const AccountRecord record = awaitBlocking(registry.ensureAccount(alice, route));
  const QUrl candidate = awaitBlocking(registry.createStagingURL());
  EXPECT_EQ(modeOf(QFileInfo(candidate.toLocalFile()).path()), 0700u);
  // These bytes differ from the anonymous notes, so the final read can tell which library it
  // found.
  writeBytes(candidate.toLocalFile(), "published copy");

  const std::optional<AccountKey> target = alice;
  const std::optional<QUrl> candidateURL = candidate;
  const std::optional<std::string> commit = std::string("c0ffee");
  const AccountSwitchJournal journal = awaitBlocking(registry.beginSwitch(target, candidateURL, commit, false, false));
  EXPECT_EQ(awaitBlocking(registry.load()).pendingSwitch, journal);
  awaitBlocking(registry.finishSwitch(journal));
  const AccountRegistrySnapshot published = awaitBlocking(registry.load());
  // Registering the account, beginning the switch and finishing it add up to a single generation
  // step, from 0 to 1.
  EXPECT_EQ(published.generation, 1u);
  EXPECT_EQ(published.activeAccount, alice);
  // The old anonymous path is recorded as retired while its file stays in place, which is what the
  // revert goes back to.
  EXPECT_EQ(published.retiredAnonymousDatabasePaths, std::vector<std::string>{"notes.vaskmere"});
  const std::optional<AccountKey> active = alice;
  EXPECT_EQ(awaitBlocking(registry.databaseURL(active)), candidate);

  // The restore storage's install step runs inside the registry's job, lock held.
  const QUrl candidateAgain = candidate;
  const LibraryBackupSource source = awaitBlocking(registry.backupSource(candidateAgain, published));
  EXPECT_EQ(source.identity, (LibraryBackupIdentity{record.localID, published.activeDatabasePath(), alice}));
  std::thread::id ranOn;
  const std::optional<std::uint64_t> generation = published.generation;
  awaitBlocking(registry.withLibraryRecoverySource(source, generation, route, [&] { ranOn = std::this_thread::get_id(); }));
  // A default-constructed id would mean the callback never ran; the next check shows that it ran
  // on a thread other than the caller's.
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());

  awaitBlocking(registry.revertFinishedSwitch(journal));
  const AccountRegistrySnapshot reverted = awaitBlocking(registry.load());
  // Reverting moves the generation forward to 2 instead of restoring the earlier number, so 1
  // keeps denoting the published state alone.
  EXPECT_EQ(reverted.generation, 2u);
  EXPECT_EQ(reverted.activeDatabasePath(), "notes.vaskmere");
  EXPECT_TRUE(reverted.retiredAnonymousDatabasePaths.empty());
  EXPECT_EQ(readBytes(folder.at("notes.vaskmere")), "anonymous notes");

  // The journal no longer describes the current state once reverted, so a repeat throws.
  EXPECT_THROW(awaitBlocking(registry.revertFinishedSwitch(journal)), AccountRegistryFailure);
}

}  // namespace
}  // namespace pallimer
