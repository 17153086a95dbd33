// The credential store's namespace, the pending identity through its states, the bound identity
// of an account, the Apple identity hash and the reuse of an account's identity.
#include <QJsonDocument>

#include "app/account_state/apple_identity_hash.h"
#include "app/account_state/tests/credential_store_fixture.h"

namespace pallimer {
namespace {

using testing::CredentialStoreTest;
using testing::credentialErrorOf;
using Kind = AccountCredentialError::Kind;

// Encodes as JSON Web Tokens do: the URL alphabet and no trailing "=" signs.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Joins a fixed header, the encoded payload and a signature with dots. The signature is a constant
// unrelated to the payload, so these tests exercise parsing and hashing and not signature checks.
platform::SecretText token(const QByteArray& payload, const QByteArray& signature = "c2ln") {
  return platform::SecretText("eyJhbGciOiJFUzI1NiJ9." + base64Url(payload) + "." + signature);
}

const QByteArray kClaims = R"({"iss":"https://appleid.apple.com","sub":"apple-user-1"})";

TEST(CredentialNamespaceTest, RefusesEmptyAndControlledNamespaces) {
  testing::ListingKeychain keychain;
  // The last value contains U+200D, an invisible format character, which is refused like the tab.
  // Its literal is split because a hex escape takes every hex digit that follows and would swallow
  // the "b".
  for (const QString& space : {QString(), QString("a\tb"), QString::fromUtf8("a\xE2\x80\x8D" "b")}) {
    EXPECT_EQ(credentialErrorOf([&] { AccountCredentialStore store(space, keychain); }), Kind::invalidNamespace);
  }
  // Ordinary spaces and letters outside ASCII are allowed; the second name holds an n with tilde
  // in UTF-8.
  for (const QString& space : {QString("name space"), QString::fromUtf8("espa\xC3\xB1ol")}) {
    EXPECT_EQ(credentialErrorOf([&] { AccountCredentialStore store(space, keychain); }), std::nullopt);
  }
}

TEST(AppleIdentityHashTest, HashesIssuerAndSubjectOfWellFormedTokensOnly) {
  const QString space = AccountCredentialStore::appNamespace("prod");
  // printf 'bosun-glyphset-v2\0<namespace>\0prod\0https://appleid.apple.com\0apple-user-1' | sha256sum
  EXPECT_EQ(appleIdentityHash(token(kClaims), space, "prod"),
            "6303c59fb43a74edb62231765957766c082411a497007ccc26431c14647edc5f");
  // Reduces the result to whether there is a hash, since a token that can't be used gives an empty
  // result and not an exception.
  const auto hashed = [&](const platform::SecretText& identityToken) {
    return appleIdentityHash(identityToken, space, "prod").has_value();
  };
  // Payloads of three consecutive lengths need no, two and one padding characters.
  for (const QByteArray filler : {"", "a", "ab"}) {
    const QByteArray claims = R"({"iss":"https://appleid.apple.com","sub":"apple-user-1","x":")" + filler + R"("})";
    EXPECT_TRUE(hashed(token(claims))) << claims.toStdString();
  }
  const QByteArray payload = base64Url(kClaims);
  // The cases mostly break one rule at a time. Both piece counts use a valid payload, so only the
  // number of dots is wrong, and the wrong issuer differs by one trailing slash, which shows that
  // it is compared exactly.
  const std::pair<const char*, platform::SecretText> refused[] = {
      {"two pieces", platform::SecretText("h." + payload)},
      {"four pieces", platform::SecretText("h." + payload + ".s.x")},
      {"empty payload", platform::SecretText("h..s")},
      {"payload not base64url", platform::SecretText("h.e30*.s")},
      {"array", token(R"(["https://appleid.apple.com","apple-user-1"])")},
      {"not JSON", token("iss sub")},
      {"wrong iss", token(R"({"iss":"https://appleid.apple.com/","sub":"apple-user-1"})")},
      {"no iss", token(R"({"sub":"apple-user-1"})")},
      {"numeric sub", token(R"({"iss":"https://appleid.apple.com","sub":1234})")},
      {"empty sub", token(R"({"iss":"https://appleid.apple.com","sub":""})")},
      {"sub with a format character", token("{\"iss\":\"https://appleid.apple.com\",\"sub\":\"a\xE2\x80\x8D" "b\"}")},
  };
  for (const auto& [name, identityToken] : refused) EXPECT_FALSE(hashed(identityToken)) << name;

  // The limit covers the whole token and not just its payload. The signature is padded so that
  // header, payload, dots and signature make 65536 bytes, which is accepted, and then 65537, which
  // is not.
  const QByteArray head = "eyJhbGciOiJFUzI1NiJ9." + payload + ".";
  EXPECT_TRUE(hashed(platform::SecretText(head + QByteArray(65536 - head.size(), 'A'))));
  EXPECT_FALSE(hashed(platform::SecretText(head + QByteArray(65537 - head.size(), 'A'))));
}

// Changes the namespace and the environment one at a time, so each must enter the hash on its own.
TEST(AppleIdentityHashTest, DiffersBetweenNamespacesAndEnvironments) {
  const auto prod = appleIdentityHash(token(kClaims), AccountCredentialStore::appNamespace("prod"), "prod");
  EXPECT_NE(prod, appleIdentityHash(token(kClaims), AccountCredentialStore::appNamespace("stage"), "prod"));
  EXPECT_NE(prod, appleIdentityHash(token(kClaims), AccountCredentialStore::appNamespace("prod"), "stage"));
}

// Every operation of the pending identity from every state, and the items left afterwards.
TEST_F(CredentialStoreTest, PendingIdentityStateMachine) {
  // The states are combinations of two items: absent has neither, strayMarker only the marker,
  // pending only the reference, and uncertain both. The marker says that a server may already have
  // bound the identity.
  enum class State { absent, strayMarker, pending, uncertain };
  enum class Operation { obtain, mark, rotateCurrent, rotateOther, discard };
  struct Case {
    State state;
    Operation operation;
    std::optional<Kind> failure;
    bool reference;
    bool marker;
    // After the operation: same pending device as before, or a new one.
    bool sameDevice;
  };
  // Rotation compares the device first and the marker second: from pending, a wrong device gives
  // pendingIdentityChanged and the right one pendingIdentityNotUncertain. Discarding is refused
  // only when reference and marker are both there; a marker alone is simply removed. sameDevice
  // matters only in rows where a reference remains.
  const Case cases[] = {
      {State::absent, Operation::obtain, {}, true, false, false},
      {State::absent, Operation::mark, Kind::noPendingIdentity, false, false, true},
      {State::absent, Operation::rotateCurrent, Kind::noPendingIdentity, false, false, true},
      {State::absent, Operation::discard, {}, false, false, true},
      {State::strayMarker, Operation::discard, {}, false, false, true},
      {State::pending, Operation::obtain, {}, true, false, true},
      {State::pending, Operation::mark, {}, true, true, true},
      {State::pending, Operation::rotateCurrent, Kind::pendingIdentityNotUncertain, true, false, true},
      {State::pending, Operation::rotateOther, Kind::pendingIdentityChanged, true, false, true},
      {State::pending, Operation::discard, {}, false, false, true},
      {State::uncertain, Operation::obtain, {}, true, true, true},
      {State::uncertain, Operation::mark, {}, true, true, true},
      {State::uncertain, Operation::rotateCurrent, {}, true, false, false},
      {State::uncertain, Operation::rotateOther, Kind::pendingIdentityChanged, true, true, true},
      {State::uncertain, Operation::discard, Kind::pendingIdentityMayBeBound, true, true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    keychain.clear();
    reopen();
    std::optional<QString> before;
    // pendingIdentity creates the identity when there is none, so this call both sets up the state
    // and records the device to compare with later.
    if (c.state == State::pending || c.state == State::uncertain) before = items->pendingIdentity().deviceID();
    if (c.state == State::uncertain) items->markPendingIdentityMayBeBound();
    if (c.state == State::strayMarker) put(names().pendingIdentityUncertain(), "\x01");

    EXPECT_EQ(credentialErrorOf([&] {
                switch (c.operation) {
                  case Operation::obtain: items->pendingIdentity(); break;
                  case Operation::mark: items->markPendingIdentityMayBeBound(); break;
                  // Without a pending identity there is no device to name, so a dummy is passed;
                  // the absent case must fail before the name matters.
                  case Operation::rotateCurrent: items->rotatePendingIdentity(before.value_or("none")); break;
                  case Operation::rotateOther: items->rotatePendingIdentity("another device"); break;
                  case Operation::discard: items->discardPendingIdentity(); break;
                }
              }),
              c.failure);

    EXPECT_EQ(has(names().pendingIdentity()), c.reference);
    EXPECT_EQ(has(names().pendingIdentityUncertain()), c.marker);
    EXPECT_EQ(deviceKeyCount(), c.reference ? 1 : 0);  // never an orphan key, never a reference without one
    if (c.reference) {
      const auto reference = credential_json::decodeReference(*get(names().pendingIdentity()));
      EXPECT_TRUE(has(CredentialItemNames::deviceKey(reference.profile)));
      // From the absent state before is empty and equals no device ID, which agrees with
      // sameDevice being false in that row.
      EXPECT_EQ(reference.deviceID == before, c.sameDevice);
      // A further call must return the stored identity. A different ID would mean that the
      // reference or its key was unusable and had been replaced.
      EXPECT_EQ(items->pendingIdentity().deviceID(), reference.deviceID);
    }
  }
}

TEST_F(CredentialStoreTest, PendingIdentityIsStableAndNamedByProfile) {
  const QString first = items->pendingIdentity().deviceID();
  EXPECT_EQ(reopen().pendingIdentity().deviceID(), first);
  const auto reference = credential_json::decodeReference(*get(names().pendingIdentity()));
  EXPECT_TRUE(reference.profile.startsWith("pending-v1." + names().namespaceID() + "."));
  // The length is 11 + 64 + 1 + 36 = 112 characters: the prefix, the namespace ID, a dot and a
  // tail of 36 characters.
  EXPECT_EQ(reference.profile.size(), QString("pending-v1.").size() + 64 + 1 + 36);
  EXPECT_EQ(reference.deviceID, first);
}

// The reference has to go first when an identity is discarded. If the process stops after that
// step, the next call finds no reference and creates a new identity; the reverse order could leave
// a reference whose key is gone.
TEST_F(CredentialStoreTest, ACrashWhileDiscardingLeavesAUsablePendingIdentity) {
  const QString first = items->pendingIdentity().deviceID();
  reopen();
  backing->failFromChange = 2;  // the first removal lands, nothing after it
  EXPECT_THROW(items->discardPendingIdentity(), EnrollmentError);
  EXPECT_FALSE(has(names().pendingIdentity()));
  EXPECT_NE(reopen().pendingIdentity().deviceID(), first);
}

TEST_F(CredentialStoreTest, AFailedCreationRemovesItsKey) {
  // Fails any change to the reference item and lets the device key through. The creation therefore
  // stops when the reference is due, and the empty store below shows that the key was taken back.
  backing->failChange = [this](const char*, const QString& item) { return item == names().pendingIdentity(); };
  EXPECT_THROW(items->pendingIdentity(), EnrollmentError);
  EXPECT_TRUE(itemNames().empty());
}

TEST_F(CredentialStoreTest, AFailedRotationKeepsTheOldIdentity) {
  const QString first = items->pendingIdentity().deviceID();
  items->markPendingIdentityMayBeBound();
  // Only saving the reference fails; removing it would still work. The string_view makes the
  // comparison go by text, where two const char pointers would be compared by address.
  backing->failChange = [this](const char* operation, const QString& item) {
    return std::string_view(operation) == "save" && item == names().pendingIdentity();
  };
  EXPECT_THROW(items->rotatePendingIdentity(first), EnrollmentError);
  EXPECT_EQ(reopen().pendingIdentity().deviceID(), first);
  // The marker stays because the old identity may still be bound, and a single key shows that the
  // one made for the new identity was removed again.
  EXPECT_TRUE(has(names().pendingIdentityUncertain()));
  EXPECT_EQ(deviceKeyCount(), 1);
}

TEST_F(CredentialStoreTest, BoundIdentityOfAnAccount) {
  EXPECT_EQ(credentialErrorOf([&] { items->identity(account("")); }), Kind::invalidAccount);
  // The account is checked before the keychain is touched, so an invalid one costs no read.
  EXPECT_EQ(backing->calls.reads, 0);
  EXPECT_FALSE(items->identity(account()));
  const QString deviceID = signIn(account());
  EXPECT_EQ(items->identity(account())->deviceID(), deviceID);
  // A key that no longer matches its reference is refused, not handed out.
  put(names().identityBinding(account()), credential_json::encode(AccountIdentitySet{{
      credential_json::decodeIdentitySet(*get(names().identityBinding(account()))).current.profile, "other"}, {}, {}}));
  // The binding still names the real profile but gives the device as "other", so the key is found
  // and its device ID then disagrees.
  EXPECT_EQ(credentialErrorOf([&] { items->identity(account()); }), Kind::sessionIdentityMismatch);
}

TEST_F(CredentialStoreTest, ReusesTheIdentityOfARememberedAppleIdentity) {
  const QString deviceID = signIn(account());
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));  // not remembered yet
  items->rememberAppleIdentity(token(kClaims), account());
  const auto reusable = items->reusableIdentity(token(kClaims), "prod");
  ASSERT_TRUE(reusable);
  EXPECT_EQ(reusable->account, account());
  EXPECT_EQ(reusable->identity.deviceID(), deviceID);
  // The environment is part of the hash, so the same token leads to a different item here and
  // finds nothing.
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "stage"));
  EXPECT_FALSE(items->reusableIdentity(token(R"({"iss":"https://appleid.apple.com","sub":"someone-else"})"), "prod"));

  // Not while a pending identity may be bound.
  items->pendingIdentity();
  // The account's binding is untouched; the marker on the pending identity alone must stop the
  // reuse.
  items->markPendingIdentityMayBeBound();
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));
}

TEST_F(CredentialStoreTest, NoReuseOfAnIdentityQueuedForUnbind) {
  signIn(account());
  items->rememberAppleIdentity(token(kClaims), account());
  // The Apple identity is remembered beforehand, so the empty result below comes from the queued
  // unbind and not from a missing entry.
  items->queueDeviceUnbind(account());
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));
}

TEST_F(CredentialStoreTest, NoReuseThroughAForeignOrDamagedBinding) {
  signIn(account());
  items->rememberAppleIdentity(token(kClaims), account());
  // Builds the name of the item that rememberAppleIdentity wrote, from the same token, namespace
  // and environment, so the test can overwrite it. An account of another environment and JSON of
  // the wrong shape must both read as "nothing to reuse" and not throw.
  const QString binding =
      CredentialItemNames::appleIdentityBinding(*appleIdentityHash(token(kClaims), space, "prod"));
  put(binding, credential_json::encode(account("u1", "stage")));
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));
  put(binding, "[1,2]");
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));
}

TEST_F(CredentialStoreTest, ARebindDropsTheRememberedAppleIdentity) {
  const QString first = signIn(account());
  items->rememberAppleIdentity(token(kClaims), account());
  // The first identity was used up by the sign-in, so this creates a new device, which is then
  // bound to the same account.
  const QString second = items->pendingIdentity().deviceID();
  items->bind(sessionFor(second), account());
  EXPECT_FALSE(items->reusableIdentity(token(kClaims), "prod"));
  items->rememberAppleIdentity(token(kClaims), account());
  // Remembering the same token after the rebind leads to the second device; the old one doesn't
  // come back.
  EXPECT_EQ(items->reusableIdentity(token(kClaims), "prod")->identity.deviceID(), second);
  EXPECT_NE(first, second);
}

// Separates a wrong call from a missing precondition: an invalid account throws, while an account
// without an identity set or a token without a usable hash is passed over silently.
TEST_F(CredentialStoreTest, RememberingNeedsAValidAccountAndATokenAndASet) {
  EXPECT_EQ(credentialErrorOf([&] { items->rememberAppleIdentity(token(kClaims), account("a\tb")); }),
            Kind::invalidAccount);
  items->rememberAppleIdentity(token(kClaims), account());  // no identity set: nothing happens
  signIn(account());
  const auto before = itemNames();
  items->rememberAppleIdentity(token(R"({"iss":"https://example.com","sub":"x"})"), account());
  // The token's issuer isn't Apple's, so it has no hash to store under and no item may be added.
  EXPECT_EQ(itemNames(), before);
}

}  // namespace
}  // namespace pallimer
