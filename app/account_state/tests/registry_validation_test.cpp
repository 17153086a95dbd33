/*
 * Tests validateRegistry by mutation: each table row copies one valid snapshot, changes it, and
 * checks either the exact failure kind or that nothing is thrown. The first table holds breaches,
 * labelled with the number of the rule they break; the second holds unusual snapshots that must
 * still pass. A last test swaps the layout instead of the snapshot, because the accepted anonymous
 * path depends on the library's file name. The rows share path constants, so the same path can be
 * seen accepted in one role and refused in another.
 */
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <QDir>

#include "app/account_state/registry_validation.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// The database paths below are built from these ids during static initialisation, which runs top
// to bottom within a file, so the ids must stay above them.
const std::string kAliceID = "11111111-1111-4111-8111-111111111111";
const std::string kBobID = "22222222-2222-4222-8222-222222222222";
const std::string kAliceDatabase = "AccountSync/accounts/" + kAliceID + "/notes.vaskmere";
const std::string kBobDatabase = "AccountSync/accounts/" + kBobID + "/notes.vaskmere";
// Belongs to no account: the rows accept it as an account's database or as a switch candidate, but
// refuse it as an anonymous or a retired path.
const std::string kStaging = "AccountSync/staging/33333333-3333-4333-8333-333333333333/notes.vaskmere";
const std::string kAnonymous = "AccountSync/anonymous/44444444-4444-4444-8444-444444444444/notes.vaskmere";

// Two accounts, Alice active with an old database kept, nothing pending.
AccountRegistrySnapshot validSnapshot() {
  AccountRegistrySnapshot snapshot;
  AccountRecord alice;
  alice.key = kAlice;
  alice.localID = kAliceID;
  alice.databasePath = kAliceDatabase;
  // Lies in the folder named by Alice's own local id, as rule 11e demands. Row 12f later offers
  // this same path as the candidate of a switch to Bob.
  alice.retainedDatabasePaths = {"AccountSync/accounts/" + kAliceID + "/old.vaskmere"};
  AccountRecord bob;
  bob.key = kBob;
  bob.localID = kBobID;
  bob.databasePath = kBobDatabase;
  snapshot.accounts = {alice, bob};
  // Must name a record in accounts (rule 5), so a row that changes Alice's key also has to clear
  // this field.
  snapshot.activeAccount = kAlice;
  return snapshot;
}

AccountSwitchJournal journalToBob() {
  // Valid as it stands on top of validSnapshot, as the "switch to staging" row shows: it leaves
  // the active account, and its source is that account's database. Each row of rule 12 then spoils
  // one field.
  return AccountSwitchJournal{.id = {}, .fromAccount = kAlice, .toAccount = kBob, .sourceDatabasePath = kAliceDatabase,
                              .candidateDatabasePath = kStaging};
}

class RegistryValidationTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so no rule is judged against a
  // folder that could not be created.
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder.path())); }
  LibraryFolder folder;
  // Reads folder.path() while the fixture is being constructed, so it has to be declared after
  // folder.
  RegistryLayout layout{folder.path(), "AccountSync", "notes.vaskmere"};
};

// Some rows break two rules at once to pin down which is reported. Version 0 with a duplicated
// account must give unsupportedVersion, not invalidRegistry; Bob's database among Alice's retained
// paths must give invalidRegistry (rule 6) before unsafePath (rule 11e).
TEST_F(RegistryValidationTest, EachRuleRefusesItsBreachInOrder) {
  using Change = std::function<void(AccountRegistrySnapshot&)>;
  // In these rows unsafe stands for a path that leaves the area it must stay in, and invalid for
  // the other breaches apart from the version.
  const AccountRegistryFailure invalid = Kind::invalidRegistry, unsafe = Kind::unsafePath;
  const struct {
    const char* rule;
    // The type erasure lets lambdas of different types share one column. The "2 canonical keys"
    // row spells one user ID with a precomposed and a decomposed é, and clears activeAccount so
    // that rule 5 cannot cause the same failure.
    Change change;
    AccountRegistryFailure expected;
  } cases[] = {
      {"1 version", [](auto& s) { s.formatVersion = 2; }, Kind::unsupportedVersion},
      {"1 before 2", [](auto& s) { s.formatVersion = 0; s.accounts.push_back(s.accounts[0]); }, Kind::unsupportedVersion},
      {"2 keys", [](auto& s) { s.accounts[1].key = kAlice; }, invalid},
      {"2 canonical keys", [](auto& s) { s.accounts[0].key.userID = "caf\u00E9"; s.accounts[1].key.userID = "cafe\u0301"; s.activeAccount.reset(); }, invalid},
      {"3 local ids", [](auto& s) { s.accounts[1].localID = kAliceID; }, invalid},
      {"4 database paths", [](auto& s) { s.accounts[1].databasePath = kAliceDatabase; }, invalid},
      {"5 active record", [](auto& s) { s.activeAccount = kCarol; }, invalid},
      {"6 retained twice", [](auto& s) { s.accounts[1].retainedDatabasePaths = {kAliceDatabase}; }, invalid},
      {"6 before 11e", [](auto& s) { s.accounts[0].retainedDatabasePaths.push_back(kBobDatabase); }, invalid},
      {"6 retired twice", [](auto& s) { s.retiredAnonymousDatabasePaths = {kAnonymous, kAnonymous}; }, invalid},
      {"7 anonymous contained", [](auto& s) { s.anonymousDatabasePath = "../x"; }, unsafe},
      {"8 anonymous shape", [](auto& s) { s.anonymousDatabasePath = "other.vaskmere"; }, invalid},
      {"8 staging as anonymous", [](auto& s) { s.anonymousDatabasePath = kStaging; }, invalid},
      {"9 anonymous retired", [](auto& s) { s.anonymousDatabasePath = kAnonymous; s.retiredAnonymousDatabasePaths = {kAnonymous}; }, invalid},
      {"10 retired contained", [](auto& s) { s.retiredAnonymousDatabasePaths = {"/abs"}; }, unsafe},
      {"10 retired shape", [](auto& s) { s.retiredAnonymousDatabasePaths = {kStaging}; }, invalid},
      {"11a key", [](auto& s) { s.accounts[1].key.userID = ""; }, invalid},
      {"11a control character", [](auto& s) { s.accounts[1].key.userID = "b\tob"; }, invalid},
      {"11b local id", [](auto& s) { s.accounts[1].localID = "bob"; }, invalid},
      {"11c route", [](auto& s) { s.accounts[1].route = AccountRoute{kAlice, "r", 1}; }, invalid},
      {"11d anonymous database", [](auto& s) { s.anonymousDatabasePath = kBobDatabase; }, invalid},
      {"11e other folder", [](auto& s) { s.accounts[1].databasePath = "AccountSync/accounts/" + kAliceID + "/b.vaskmere"; }, unsafe},
      {"11e anonymous area", [](auto& s) { s.accounts[1].retainedDatabasePaths = {kAnonymous}; }, unsafe},
      {"11e contained", [](auto& s) { s.accounts[1].databasePath = "AccountSync/accounts/" + kBobID + "/../x"; }, unsafe},
      {"11f source contained", [](auto& s) { s.accounts[1].bootstrap = AccountBootstrapState{"abcd", "/abs", {}, {}}; }, unsafe},
      {"11f commit", [](auto& s) { s.accounts[1].bootstrap = AccountBootstrapState{"", "notes.vaskmere", {}, {}}; }, invalid},
      {"11g remote head", [](auto& s) { s.accounts[1].remoteHead = "ABCD"; }, invalid},
      {"11h push commit", [](auto& s) { s.accounts[1].pendingPushCommit = "abc"; }, invalid},
      {"12a from", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->fromAccount.reset(); }, invalid},
      {"12b source", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->sourceDatabasePath = "notes.vaskmere"; }, invalid},
      {"12c target record", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->toAccount = kCarol; }, invalid},
      {"12d candidate contained", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->candidateDatabasePath = "a//b"; }, unsafe},
      {"12e anonymous candidate", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->toAccount.reset(); }, invalid},
      {"12f another's retained", [](auto& s) {
         // The path is already accepted as Alice's retained database, so the refusal comes from
         // its belonging to an account other than the target, not from its shape.
         s.pendingSwitch = journalToBob();
         s.pendingSwitch->candidateDatabasePath = s.accounts[0].retainedDatabasePaths[0];
       }, invalid},
      {"12f anonymous area", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->candidateDatabasePath = kAnonymous; }, invalid},
  };
  // Without this baseline a broken base snapshot could make the rows expecting invalidRegistry
  // pass for the wrong reason.
  ASSERT_NO_THROW(validateRegistry(validSnapshot(), layout));
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's breach from leaking into the next.
    AccountRegistrySnapshot snapshot = validSnapshot();
    c.change(snapshot);
    EXPECT_TRUE(failsWith(c.expected, [&] { validateRegistry(snapshot, layout); })) << c.rule;
  }
}

// Many rows are the near neighbours of refusals above: a switch may go to the target's own
// database but not to another account's retained one, and staging may serve an account but not the
// anonymous library.
TEST_F(RegistryValidationTest, AcceptsWhatTheRulesLeaveOpen) {
  using Change = std::function<void(AccountRegistrySnapshot&)>;
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"empty snapshot", [](auto& s) { s = AccountRegistrySnapshot(); }},
      {"deletion of an unknown account, any generation", [](auto& s) { s.pendingDeletions = {kCarol}; s.generation = UINT64_MAX; }},
      {"upper-case local id with matching paths", [](auto& s) {
         // Id and path change together because the folder must match the local id; changing the id
         // alone would leave Bob's path in a foreign folder.
         s.accounts[1].localID = "2222AAAA-2222-4222-8222-222222222222";
         s.accounts[1].databasePath = "AccountSync/accounts/2222AAAA-2222-4222-8222-222222222222/notes.vaskmere";
       }},
      {"staging database", [](auto& s) { s.accounts[1].databasePath = kStaging; }},
      {"bootstrap without reservation", [](auto& s) { s.accounts[1].bootstrap = AccountBootstrapState{"abcd", kAnonymous, {}, {}}; }},
      {"switch to the target's own database", [](auto& s) { s.pendingSwitch = journalToBob(); s.pendingSwitch->candidateDatabasePath = kBobDatabase; }},
      {"switch to staging", [](auto& s) { s.pendingSwitch = journalToBob(); }},
      {"switch to the anonymous database", [](auto& s) {
         // With no target account the candidate has to be an anonymous path. Row 12e is the
         // counterpart: it clears the target but keeps the staging candidate, and is refused.
         s.pendingSwitch = journalToBob();
         s.pendingSwitch->toAccount.reset();
         s.pendingSwitch->candidateDatabasePath = "notes.vaskmere";
       }},
      {"retired anonymous paths", [](auto& s) { s.anonymousDatabasePath = kAnonymous; s.retiredAnonymousDatabasePaths = {"notes.vaskmere"}; }},
  };
  for (const auto& c : cases) {
    AccountRegistrySnapshot snapshot = validSnapshot();
    c.change(snapshot);
    EXPECT_NO_THROW(validateRegistry(snapshot, layout)) << c.what;
  }
}

TEST_F(RegistryValidationTest, TheDefaultAnonymousPathIsNoAnonymousPathOfARenamedLibrary) {
  // The default snapshot passes under the fixture's layout, whose file is notes.vaskmere, so its
  // refusal here comes from the layout alone.
  const RegistryLayout renamed{folder.path(), "AccountSync/fixtures/abc", "other.vaskmere"};
  EXPECT_TRUE(failsWith(Kind::invalidRegistry, [&] { validateRegistry(AccountRegistrySnapshot(), renamed); }));
  AccountRegistrySnapshot own;
  // Setting only this field turns the refusal into acceptance, which shows that the anonymous path
  // was the cause.
  own.anonymousDatabasePath = "other.vaskmere";
  EXPECT_NO_THROW(validateRegistry(own, renamed));
}

}  // namespace
}  // namespace pallimer
