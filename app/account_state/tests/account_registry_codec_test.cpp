/*
 * Pins down the text form of the account registry from both sides: the exact bytes encodeRegistry
 * produces, and what decodeRegistry accepts, fills with defaults or refuses by returning an empty
 * optional. A densely filled snapshot makes the round trip from struct to text and back, then to
 * text again, so a field dropped on either side shows up as a difference. The remaining cases feed
 * hand-written JSON to the decoder, because the encoder would not produce most of it. Nothing here
 * touches the disk or shares state between tests.
 */
#include <gtest/gtest.h>

#include "app/account_state/account_registry_codec.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// Fills Alice's record with a route, bootstrap state, pending commit and remote head, and leaves
// those unset in Bob's, so one snapshot covers both the present and the absent form of each
// optional field. A field newly added to the registry needs a non-default value here, or the round
// trip cannot notice that the codec forgot it.
AccountRegistrySnapshot fullSnapshot() {
  AccountRegistrySnapshot snapshot;
  snapshot.anonymousDatabasePath = "AccountSync/anonymous/0f0e0d0c-0b0a-4908-8706-050403020100/notes.vaskmere";
  snapshot.retiredAnonymousDatabasePaths = {"notes.vaskmere"};
  snapshot.activeAccount = kAlice;
  AccountRecord alice;
  alice.key = kAlice;
  alice.localID = "11111111-2222-4333-8444-555555555555";
  alice.databasePath = "AccountSync/accounts/11111111-2222-4333-8444-555555555555/notes.vaskmere";
  alice.route = AccountRoute{kAlice, "route-a", 7};
  alice.localState = AccountLocalState::dirtyUnsynced;
  alice.retainedDatabasePaths = {"AccountSync/staging/x/notes.vaskmere"};
  alice.bootstrap = AccountBootstrapState{"abcd", "notes.vaskmere", "reservation-1", 3};
  alice.pendingPushCommit = "beef";
  alice.needsImport = false;
  alice.remoteHead = "cafe";
  AccountRecord bob;
  bob.key = kBob;
  bob.localID = "99999999-2222-4333-8444-555555555555";
  bob.databasePath = "AccountSync/accounts/99999999-2222-4333-8444-555555555555/notes.vaskmere";
  snapshot.accounts = {alice, bob};
  snapshot.pendingSwitch = AccountSwitchJournal{
      .id = *document::Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"),
      .fromAccount = kAlice,
      .toAccount = kBob,
      .sourceDatabasePath = alice.databasePath,
      .candidateDatabasePath = bob.databasePath,
      .intendedCommit = "0123",
      .targetNeedsImport = true,
      .preservesDirtyCache = false,
  };
  snapshot.pendingDeletions = {kBob};
  // The largest 64-bit value catches a number path through double, which would round it to
  // 18446744073709551616, and one through a signed integer, which cannot hold it.
  snapshot.generation = UINT64_MAX;
  return snapshot;
}

// Compares the whole text, so key order, spacing and escaping are all fixed. Keys are sorted at
// each level, slashes become \/, empty lists are still written as [], and unset optionals such as
// the active account leave no key behind.
TEST(AccountRegistryCodec, WritesSortedCompactTextWithEscapedSlashes) {
  AccountRegistrySnapshot snapshot;
  AccountRecord record;
  record.key = kAlice;
  record.localID = "11111111-2222-4333-8444-555555555555";
  record.databasePath = "AccountSync/accounts/11111111-2222-4333-8444-555555555555/notes.vaskmere";
  snapshot.accounts = {record};
  EXPECT_EQ(encodeRegistry(snapshot),
            R"({"accounts":[{"database_path":"AccountSync\/accounts\/11111111-2222-4333-8444-555555555555\/notes.vaskmere",)"
            R"("key":{"backend_environment_id":"prod","user_id":"alice"},"local_id":"11111111-2222-4333-8444-555555555555",)"
            R"("local_state":"ready","retained_database_paths":[]}],"anonymous_database_path":"notes.vaskmere",)"
            R"("format_version":1,"generation":0,"pending_deletions":[],"retired_anonymous_database_paths":[]})");
}

TEST(AccountRegistryCodec, EveryFieldSurvivesAndRewritingGivesTheSameBytes) {
  const AccountRegistrySnapshot snapshot = fullSnapshot();
  const std::string written = encodeRegistry(snapshot);
  // The generation must appear digit for digit; a read that undid a rounding made by the writer
  // could otherwise hide the loss.
  EXPECT_NE(written.find(R"("generation":18446744073709551615)"), std::string::npos);
  EXPECT_NE(written.find(R"("id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678")"), std::string::npos);
  // An optional that is set to false is still written, which keeps it distinct from one that is
  // unset.
  EXPECT_NE(written.find(R"("needs_import":false)"), std::string::npos);
  // Bob's unset optionals must be left out rather than written as null.
  EXPECT_EQ(written.find("null"), std::string::npos);
  const auto read = decodeRegistry(written);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, snapshot);
  // Equal structs are not enough: the second encoding must also match byte for byte, so reading
  // and saving an unchanged registry does not alter its text.
  EXPECT_EQ(encodeRegistry(*read), written);
}

// At the top level an absent key and a null one mean the same, and unknown keys are skipped. This
// leniency does not reach into account records, where a null retained_database_paths is refused.
TEST(AccountRegistryCodec, MissingAndNullSnapshotKeysTakeTheirDefaults) {
  const AccountRegistrySnapshot defaults;
  for (const char* json : {"{}",
                           R"({"active_account":null,"pending_switch":null,"generation":null,"accounts":null})",
                           R"({"unknown":{"nested":[1,2]},"format_version":1})"}) {
    const auto read = decodeRegistry(json);
    ASSERT_TRUE(read.has_value()) << json;
    EXPECT_EQ(*read, defaults) << json;
  }
}

// The id, source path and candidate path are enough for a journal; the optional import flag stays
// unset instead of turning into false. Since writing normalises the id to upper case, a lower-case
// file changes its bytes on the first save.
TEST(AccountRegistryCodec, ReadsAJournalIDInEitherCaseAndWritesUpperCase) {
  const std::string journal =
      R"({"id":"a1b2c3d4-e5f6-4789-8abc-def012345678","source_database_path":"notes.vaskmere","candidate_database_path":"notes.vaskmere"})";
  const auto read = decodeRegistry(R"({"pending_switch":)" + journal + "}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pendingSwitch->id, *document::Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"));
  EXPECT_FALSE(read->pendingSwitch->targetNeedsImport.has_value());
  EXPECT_NE(encodeRegistry(*read).find("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"), std::string::npos);
}

TEST(AccountRegistryCodec, RefusesTextThatIsNotARegistry) {
  const std::string key = R"({"backend_environment_id":"prod","user_id":"u"})";
  // Deliberately stops short of retained_database_paths, so that entries can omit the list, set it
  // to null or supply it. With a valid list added, the record has what it needs, and the one
  // further fault in an entry is what gets it refused.
  const std::string record = R"("key":)" + key + R"(,"local_id":"l","database_path":"d","local_state":"ready")";
  const std::string journalBase = R"("source_database_path":"s","candidate_database_path":"c")";
  // The generation bounds show the range: -1 lies below it and 18446744073709551616 is one past
  // the largest unsigned 64-bit value. A fault nested deep in one account or in the journal
  // refuses the entire registry; the decoder does not drop the bad part and keep the rest.
  const std::string refused[] = {
      "not json",
      "[]",
      R"({"accounts":[)",
      R"("text")",
      R"({"generation":-1})",
      R"({"generation":1.5})",
      R"({"generation":18446744073709551616})",
      R"({"format_version":"1"})",
      R"({"format_version":1.5})",
      R"({"anonymous_database_path":3})",
      R"({"retired_anonymous_database_paths":[1]})",
      R"({"accounts":{}})",
      R"({"accounts":[{)" + record + "}]}",  // no retained_database_paths
      R"({"accounts":[{)" + record + R"(,"retained_database_paths":null}]})",
      R"({"accounts":[{"key":)" + key + R"(,"local_id":"l","database_path":"d","local_state":"Ready","retained_database_paths":[]}]})",
      R"({"accounts":[{"key":)" + key + R"(,"local_id":"l","database_path":"d","local_state":"dirty","retained_database_paths":[]}]})",
      R"({"accounts":[{)" + record + R"(,"retained_database_paths":[],"needs_import":"true"}]})",
      R"({"accounts":[{)" + record + R"(,"retained_database_paths":[],"bootstrap":{"source_database_path":"s"}}]})",
      R"({"accounts":[{)" + record + R"(,"retained_database_paths":[],"route":{"route_id":"r"}}]})",
      R"({"active_account":{"user_id":"u"}})",
      R"({"pending_deletions":[{"backend_environment_id":"prod"}]})",
      R"({"pending_switch":{"id":"not-a-uuid",)" + journalBase + "}}",
      R"({"pending_switch":{)" + journalBase + "}}",
      R"({"pending_switch":{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","source_database_path":"s"}})",
  };
  for (const std::string& json : refused) EXPECT_FALSE(decodeRegistry(json).has_value()) << json;
}

// Matching is exact, with no case folding, trimming or prefix match, so "ready " with its trailing
// space yields nullopt.
TEST(AccountRegistryCodec, LocalStatesReadOnlyFromTheirExactText) {
  EXPECT_EQ(accountLocalState("ready"), AccountLocalState::ready);
  EXPECT_EQ(accountLocalState("dirty_unsynced"), AccountLocalState::dirtyUnsynced);
  for (const char* other : {"READY", "Dirty_Unsynced", "dirty", "", "ready "}) EXPECT_EQ(accountLocalState(other), std::nullopt) << other;
}

// The decoder reports the version without judging it, so a caller that supports only certain
// versions has to compare formatVersion itself.
TEST(AccountRegistryCodec, FormatVersionIsReadWhateverItsValue) {
  const auto read = decodeRegistry(R"({"format_version":2})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->formatVersion, 2);
}

}  // namespace
}  // namespace pallimer
