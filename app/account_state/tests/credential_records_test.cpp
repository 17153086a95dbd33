// Keychain item names (digests checked against vectors computed with sha256sum), the records' JSON
// and the promotion of an identity to current.
#include <gtest/gtest.h>

#include "app/account_state/credential_item_names.h"
#include "app/account_state/credential_records.h"

namespace pallimer {
namespace {

// Pins down the stored form of the credentials by comparing item names and JSON with literal text,
// so a change that would leave existing items unfound or unreadable fails here. Names are built
// from a fixed prefix and a digest of the namespace, alone or joined with environment and user.
// Records are encoded, decoded and fed broken input, and the last test covers how an identity set
// changes when another reference becomes current. The tests share only constants and touch no
// keychain.
const QString kProdNamespace = "com.glimmerfold.Pallimer.account-session.v1.prod";
// printf 'com.glimmerfold.Pallimer.account-session.v1.prod' | sha256sum
const QString kProdNamespaceDigest = "e162832283ea1297e7bdc4aaa9ac009804c6abacff6f2f8b1c74f04d16c07219";
// printf 'com.glimmerfold.Pallimer.account-session.v1.prod\0prod\0u1' | sha256sum
const QString kProdU1Digest = "ca67c093802783db1aa992c65f476626191f0634d9e2814c06f90ba848cce5a9";
// printf 'com.glimmerfold.Pallimer.account-session.v1.stage\0prod\0u1' | sha256sum
const QString kStageNamespaceProdU1Digest = "35dc2a0effca5154f285041732d988af8222d9ca7121d268c12c995018e0d0e2";

const AccountKey kU1{"prod", "u1"};
// Each reference is a profile followed by a device ID. The values are short and distinct, so a
// swapped field or a wrong position in a list shows up in a comparison.
const CredentialReference kA{"pa", "da"};
const CredentialReference kB{"pb", "db"};
const CredentialReference kC{"pc", "dc"};
const CredentialReference kR{"pr", "dr"};

// Items that exist once per namespace end in the namespace digest, and items kept per account end
// in the account digest. The last two names are static: they append the caller's text unchanged
// and do not depend on the namespace.
TEST(CredentialItemNamesTest, NamesArePrefixesAndDigests) {
  const CredentialItemNames names(kProdNamespace);
  EXPECT_EQ(names.namespaceID(), kProdNamespaceDigest);
  EXPECT_EQ(names.accountDigest(kU1), kProdU1Digest);
  const std::pair<QString, QString> items[] = {
      {names.pendingIdentity(), "pending-identity-v1." + kProdNamespaceDigest},
      {names.pendingIdentityUncertain(), "pending-identity-uncertain-v1." + kProdNamespaceDigest},
      {names.activeAccount(), "active-account-v1." + kProdNamespaceDigest},
      {names.accountDeletion(), "account-deletion-v1." + kProdNamespaceDigest},
      {names.pendingDeviceUnbinds(), "pending-device-unbind-v1." + kProdNamespaceDigest},
      {names.identityBinding(kU1), "identity-binding-v1." + kProdU1Digest},
      {names.session(kU1), "session-v1." + kProdU1Digest},
      {names.stagedSession(kU1), "staged-session-v1." + kProdU1Digest},
      {CredentialItemNames::appleIdentityBinding("h"), "apple-identity-binding-v1.h"},
      {CredentialItemNames::deviceKey("pending-v1.x"), "identity:pending-v1.x"},
  };
  for (const auto& [name, expected] : items) EXPECT_EQ(name, expected);
}

// The account digest covers the namespace as well as the environment and user, so the same account
// has different items in two namespaces, and the same user ID has different items in two
// environments.
TEST(CredentialItemNamesTest, DigestsSeparateEnvironmentsAndNamespaces) {
  const CredentialItemNames prod(kProdNamespace);
  const CredentialItemNames stage("com.glimmerfold.Pallimer.account-session.v1.stage");
  EXPECT_EQ(stage.accountDigest(kU1), kStageNamespaceProdU1Digest);
  EXPECT_NE(prod.accountDigest(kU1), prod.accountDigest(AccountKey{"stage", "u1"}));
  EXPECT_NE(prod.namespaceID(), stage.namespaceID());
  // The NUL separators keep the boundary between environment and user.
  EXPECT_NE(prod.accountDigest(AccountKey{"ab", "c"}), prod.accountDigest(AccountKey{"a", "bc"}));
}

TEST(CredentialItemNamesTest, PendingProfilesAreFreshAndWellFormed) {
  const CredentialItemNames names(kProdNamespace);
  const QString profile = names.newPendingProfile();
  EXPECT_TRUE(profile.startsWith("pending-v1." + kProdNamespaceDigest + "."));
  // Skips the prefix, the 64 hexadecimal digits of the SHA-256 digest and the dot after them,
  // which makes 65.
  const QString uuid = profile.mid(QString("pending-v1.").size() + 65);
  // A UUID without braces has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36);
  EXPECT_EQ(uuid, uuid.toUpper());
  // Two calls on the same object must differ, so a profile name is never derived from the
  // namespace alone.
  EXPECT_NE(profile, names.newPendingProfile());
}

// The comparisons are byte for byte, which fixes key order and the lack of whitespace as well as
// the key names.
TEST(CredentialRecordsTest, WritesCamelCaseKeysAndOmitsAnAbsentHash) {
  EXPECT_EQ(credential_json::encode(kA), R"({"profile":"pa","deviceID":"da"})");
  EXPECT_EQ(credential_json::encode(AccountIdentitySet{kA, {kB}, std::nullopt}),
            R"({"current":{"profile":"pa","deviceID":"da"},"retained":[{"profile":"pb","deviceID":"db"}]})");
  // An empty retained list is written as [] and not left out, because the decoder refuses a set
  // without that key. Only the hash is optional.
  EXPECT_EQ(credential_json::encode(AccountIdentitySet{kA, {}, QString("h")}),
            R"({"current":{"profile":"pa","deviceID":"da"},"retained":[],"appleIdentityHash":"h"})");
  // The account inside keeps its snake case keys although the record around it uses camel case.
  EXPECT_EQ(credential_json::encode(StoredActiveAccount{kU1, "apple"}),
            R"({"account":{"backend_environment_id":"prod","user_id":"u1"},"appleUserID":"apple"})");
  EXPECT_EQ(credential_json::encode(std::vector<PendingDeviceUnbind>{}), "[]");
  EXPECT_EQ(credential_json::encode(std::vector<PendingDeviceUnbind>{{kU1, kA, true}}),
            R"([{"account":{"backend_environment_id":"prod","user_id":"u1"},)"
            R"("reference":{"profile":"pa","deviceID":"da"},"confirmed":true}])");
  // A manifest is a plain list: the same identity given twice is written twice, without merging.
  EXPECT_EQ(credential_json::encode(AccountDeletionManifest{kU1, {kA, kA}}),
            R"({"account":{"backend_environment_id":"prod","user_id":"u1"},)"
            R"("identities":[{"profile":"pa","deviceID":"da"},{"profile":"pa","deviceID":"da"}]})");
}

// The expiry is stored as a number of seconds after kRecordEpoch. The fraction .25 is exact in
// binary, so the value can be compared for equality after the round trip.
TEST(CredentialRecordsTest, StoredSessionsKeepSnakeCaseAndDatesSince2001) {
  const StoredSession stored{APISession{platform::SecretText("tok"), 3600, "u1", "dev"},
                             kRecordEpoch + std::chrono::duration<double>(800000000.25)};
  const QByteArray json = credential_json::encode(stored);
  EXPECT_EQ(json, R"({"session":{"access_token":"tok","device_id":"dev","expires_in":3600,"user_id":"u1"},)"
                  R"("expiresAt":800000000.25})");
  const StoredSession read = credential_json::decodeSession(json);
  EXPECT_EQ(read.session, stored.session);
  EXPECT_EQ(read.expiresAt, stored.expiresAt);
}

// Keys may come in another order, and unknown ones are skipped both at the top level and inside a
// reference. A null hash reads the same as an absent one.
TEST(CredentialRecordsTest, ReadsNullHashAsNoneAndIgnoresUnknownKeys) {
  const auto set = credential_json::decodeIdentitySet(
      R"({"retained":[],"appleIdentityHash":null,"current":{"deviceID":"da","profile":"pa","x":1},"extra":[]})");
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(set, (AccountIdentitySet{kA, {}, std::nullopt}));
  EXPECT_TRUE(credential_json::decodeUnbindQueue("[]").empty());
}

TEST(CredentialRecordsTest, RefusesMissingKeysAndWrongTypes) {
  // The decoders return different types, so each is wrapped in a lambda that drops the result.
  // Apart from the last row, which is not JSON, each row is valid JSON with one defect: a missing
  // key, a value of the wrong type, or an object where the queue needs an array.
  const std::pair<const char*, std::function<void(const QByteArray&)>> refusals[] = {
      {R"({"profile":"pa"})", [](const QByteArray& data) { credential_json::decodeReference(data); }},
      {R"({"profile":"pa","deviceID":7})", [](const QByteArray& data) { credential_json::decodeReference(data); }},
      {R"({"current":{"profile":"pa","deviceID":"da"}})",
       [](const QByteArray& data) { credential_json::decodeIdentitySet(data); }},
      {R"({"current":{"profile":"pa","deviceID":"da"},"retained":[],"appleIdentityHash":5})",
       [](const QByteArray& data) { credential_json::decodeIdentitySet(data); }},
      {R"({"session":{"access_token":"t","device_id":"d","expires_in":1,"user_id":"u"},"expiresAt":"soon"})",
       [](const QByteArray& data) { credential_json::decodeSession(data); }},
      {R"({"session":{"access_token":"t","device_id":"d","user_id":"u"},"expiresAt":1})",
       [](const QByteArray& data) { credential_json::decodeSession(data); }},
      {R"({"account":{"backend_environment_id":"prod"},"appleUserID":"a"})",
       [](const QByteArray& data) { credential_json::decodeActiveAccount(data); }},
      {R"([{"account":{"backend_environment_id":"prod","user_id":"u1"},"reference":{"profile":"p","deviceID":"d"}}])",
       [](const QByteArray& data) { credential_json::decodeUnbindQueue(data); }},
      {R"({})", [](const QByteArray& data) { credential_json::decodeUnbindQueue(data); }},
      {R"({"account":{"backend_environment_id":"prod","user_id":"u1"}})",
       [](const QByteArray& data) { credential_json::decodeManifest(data); }},
      {"not json", [](const QByteArray& data) { credential_json::decodeAccountKey(data); }},
  };
  for (const auto& [data, decode] : refusals) {
    SCOPED_TRACE(data);
    EXPECT_THROW(decode(data), CredentialDecodingError);
  }
}

// The confirmed flag takes part in equality, so a search for an unconfirmed entry does not match
// the confirmed one.
TEST(CredentialRecordsTest, UnbindEntriesDifferingInConfirmationAreDifferent) {
  EXPECT_NE((PendingDeviceUnbind{kU1, kA, false}), (PendingDeviceUnbind{kU1, kA, true}));
}

// The promoted reference is taken out of the retained list and the former current one goes to its
// front, while the others keep their order and duplicates. Promoting kR in kA with {kB, kB, kR}
// gives kR with {kA, kB, kB}. The Apple hash survives only when the promoted reference was already
// current; even then its copy in the retained list is dropped.
TEST(CredentialRecordsTest, Promotion) {
  struct Case {
    const char* name;
    AccountIdentitySet set;
    CredentialReference promoted;
    AccountIdentitySet expected;
  };
  const Case cases[] = {
      {"the current one", {kA, {kB, kA, kC}, QString("h")}, kA, {kA, {kB, kC}, QString("h")}},
      {"a retained one", {kA, {kB, kC}, QString("h")}, kB, {kB, {kA, kC}, std::nullopt}},
      {"a new one", {kA, {kB, kC}, QString("h")}, kR, {kR, {kA, kB, kC}, std::nullopt}},
      {"duplicates of others stay", {kA, {kB, kB, kR}, std::nullopt}, kR, {kR, {kA, kB, kB}, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set.promoting(c.promoted), c.expected);
  }
}

}  // namespace
}  // namespace pallimer
