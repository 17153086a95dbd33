// Binding sessions to device identities, stored sessions on a clock the test sets, the active
// account, and the keychain calls each operation makes.
#include <limits>

#include "app/account_state/tests/credential_store_fixture.h"

namespace pallimer {
namespace {

using testing::CredentialStoreTest;
using testing::credentialErrorOf;
using Kind = AccountCredentialError::Kind;
using Seconds = std::chrono::duration<double>;

// Exercises the session side of the credential items against a keychain the tests can inspect,
// count calls on and make fail. A test usually signs in, writes some items directly to set up a
// state, calls one operation, and then checks the result and the stored items. The helpers here
// read the identity set from its raw item and the unbind queue through the store. Time comes from
// the fixture's now, so a test moves the clock by assigning to it. storedSet needs an existing
// binding, as it dereferences the item without a check.
class CredentialSessionsTest : public CredentialStoreTest {
 protected:
  AccountIdentitySet storedSet(const AccountKey& key = account()) {
    return credential_json::decodeIdentitySet(*get(names().identityBinding(key)));
  }
  std::vector<PendingDeviceUnbind> queue() { return items->pendingDeviceUnbinds(); }
};

TEST_F(CredentialSessionsTest, RemainingLifetimeFollowsTheClock) {
  const LibraryDate saved = now;
  const QString deviceID = signIn(account());
  // 3600 less 100.4 leaves 3499.6 seconds, and the fraction is cut off to 3499.
  now = saved + Seconds(100.4);
  const auto session = items->session(account());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->expiresIn, 3499);
  EXPECT_EQ(session->accessToken, platform::SecretText("token-u1"));
  EXPECT_EQ(session->userID, "u1");
  EXPECT_EQ(session->deviceID, deviceID);

  // The plain difference would be 4499.6 seconds, so the result is capped at the 3600 stored with
  // the session.
  now = saved - Seconds(899.6);  // the clock went back: never more than the service gave
  EXPECT_EQ(items->session(account())->expiresIn, 3600);
  now = saved + Seconds(3598.5);
  EXPECT_EQ(items->session(account())->expiresIn, 1);
  // Only 0.1 seconds remain, which cuts down to 0. That counts as expired, and the read itself
  // removes the item.
  now = saved + Seconds(3599.9);
  EXPECT_FALSE(items->session(account()));
  EXPECT_FALSE(has(names().session(account())));
}

// Saving accepts a lifetime of zero or less. It is the next read that finds the session expired,
// returns nothing and removes it.
TEST_F(CredentialSessionsTest, ExpiredSessionsAreStoredAndThenDropped) {
  for (const std::int64_t expiresIn : {std::int64_t(0), std::int64_t(-5)}) {
    SCOPED_TRACE(expiresIn);
    // Emptying the keychain and reopening the store lets the second lifetime start from the same
    // state as the first.
    keychain.clear();
    reopen();
    const QString deviceID = items->pendingIdentity().deviceID();
    items->bind(sessionFor(deviceID), account());
    items->saveBoundSession(sessionFor(deviceID, "u1", expiresIn), account());
    EXPECT_TRUE(has(names().session(account())));
    EXPECT_FALSE(items->session(account()));
    EXPECT_FALSE(has(names().session(account())));
    // The read above dropped the item, so it is saved again. The refusal below then comes from an
    // expired session and not from a missing one.
    items->saveBoundSession(sessionFor(deviceID, "u1", expiresIn), account());
    EXPECT_EQ(credentialErrorOf([&] { items->setActiveAccount(account(), "apple"); }), Kind::invalidAccount);
    EXPECT_FALSE(has(names().activeAccount()));
  }
}

// The lifetime is a signed 64-bit count: an expiry too far away for it counts as the largest.
TEST_F(CredentialSessionsTest, RemainingLifetimeIsClampedToTheSigned64BitRange) {
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  const QString deviceID = signIn(account());
  // The second value is four times 2 to the power 63, so both are beyond the 64-bit range.
  // Converting such a double to an integer is undefined in C++, so the limit has to be applied
  // before the conversion.
  for (const double expiresAt : {1e300, 9223372036854775808.0 * 4}) {
    put(names().session(account()),
        credential_json::encode(StoredSession{sessionFor(deviceID, "u1", kLongest), kRecordEpoch + Seconds(expiresAt)}));
    EXPECT_EQ(items->session(account())->expiresIn, kLongest);
    // With a granted lifetime of 60 the cap still applies after the clamping, so the smaller
    // number wins.
    put(names().session(account()),
        credential_json::encode(StoredSession{sessionFor(deviceID, "u1", 60), kRecordEpoch + Seconds(expiresAt)}));
    EXPECT_EQ(items->session(account())->expiresIn, 60);
  }
  // The same distance in the other direction is a negative remainder and reads as expired.
  put(names().session(account()),
      credential_json::encode(StoredSession{sessionFor(deviceID, "u1", kLongest), kRecordEpoch + Seconds(-1e300)}));
  EXPECT_FALSE(items->session(account()));
}

TEST_F(CredentialSessionsTest, SessionsBelongToTheirAccount) {
  const QString deviceID = signIn(account());
  EXPECT_EQ(credentialErrorOf([&] { items->bind(sessionFor(deviceID, "u2"), account()); }),
            Kind::sessionAccountMismatch);
  EXPECT_EQ(credentialErrorOf([&] { items->saveBoundSession(sessionFor(deviceID, "u2"), account()); }),
            Kind::sessionAccountMismatch);
  // The user is right here, but the device is not in the account's identity set.
  EXPECT_EQ(credentialErrorOf([&] { items->saveBoundSession(sessionFor("unknown device"), account()); }),
            Kind::sessionIdentityMismatch);
  // User and account agree on u2, but that account has never been bound, so no identity can match.
  EXPECT_EQ(credentialErrorOf([&] { items->saveBoundSession(sessionFor(deviceID, "u2"), account("u2")); }),
            Kind::sessionIdentityMismatch);
  // A session item of another user is refused and kept.
  put(names().session(account()), credential_json::encode(StoredSession{sessionFor(deviceID, "u9"), now + Seconds(60)}));
  EXPECT_EQ(credentialErrorOf([&] { items->session(account()); }), Kind::sessionAccountMismatch);
  EXPECT_TRUE(has(names().session(account())));
  // An item that cannot be decoded is kept, like one of another user. Only expiry makes a read
  // remove it.
  put(names().session(account()), "{}");
  EXPECT_THROW(items->session(account()), CredentialDecodingError);
  EXPECT_TRUE(has(names().session(account())));
  EXPECT_EQ(credentialErrorOf([&] { items->session(account("")); }), Kind::invalidAccount);
}

TEST_F(CredentialSessionsTest, FirstBindConsumesThePendingIdentity) {
  // Without a pending identity, bind fails before it writes anything.
  EXPECT_EQ(credentialErrorOf([&] { items->bind(sessionFor("d"), account()); }), Kind::noPendingIdentity);
  EXPECT_TRUE(itemNames().empty());

  const QString deviceID = items->pendingIdentity().deviceID();
  // Sets the uncertain marker so that the checks below can show that a successful bind clears it
  // along with the pending item.
  items->markPendingIdentityMayBeBound();
  EXPECT_EQ(credentialErrorOf([&] { items->bind(sessionFor("another device"), account()); }),
            Kind::sessionIdentityMismatch);
  EXPECT_FALSE(has(names().identityBinding(account())));
  items->bind(sessionFor(deviceID), account());
  const AccountIdentitySet set = storedSet();
  EXPECT_EQ(set.current.deviceID, deviceID);
  EXPECT_TRUE(set.retained.empty());
  EXPECT_FALSE(set.appleIdentityHash);
  EXPECT_FALSE(has(names().pendingIdentity()));
  EXPECT_FALSE(has(names().pendingIdentityUncertain()));
  // The device key outlives the pending item, because the new set refers to it by its profile.
  EXPECT_TRUE(has(CredentialItemNames::deviceKey(set.current.profile)));
  EXPECT_FALSE(has(names().pendingDeviceUnbinds()));
}

TEST_F(CredentialSessionsTest, BindingTheCurrentDeviceChangesNothingButQueuesRetained) {
  const CredentialReference retained{"old-profile", "old-device"};
  const QString deviceID = signIn(account());
  // The retained reference is written straight into the stored item, which gives a state with a
  // replaced device without a second bind.
  AccountIdentitySet set = storedSet();
  set.retained = {retained};
  set.appleIdentityHash = "h";
  put(names().identityBinding(account()), credential_json::encode(set));
  const QString pending = items->pendingIdentity().deviceID();
  // Taken after the setup and after the pending identity was created, so the difference counts
  // only what bind saves.
  const int savesBefore = backing->calls.saves;

  items->bind(sessionFor(deviceID), account());
  EXPECT_EQ(storedSet(), set);
  // The session's device was already current, so the pending identity is not used up and stays
  // available.
  EXPECT_EQ(items->pendingIdentity().deviceID(), pending);
  EXPECT_EQ(queue(), (std::vector<PendingDeviceUnbind>{{account(), retained, false}}));
  EXPECT_EQ(backing->calls.saves, savesBefore + 1);  // the queue only
}

// The first device is bound, replaced by the second and then bound again. Each replacement queues
// the reference that lost its place: first the one, then the other, which gives the order checked
// at the end.
TEST_F(CredentialSessionsTest, BindingARetainedDevicePromotesIt) {
  const QString first = signIn(account());
  const QString second = items->pendingIdentity().deviceID();
  items->bind(sessionFor(second), account());
  AccountIdentitySet set = storedSet();
  // Added so that the promotion has a hash to drop.
  set.appleIdentityHash = "h";
  put(names().identityBinding(account()), credential_json::encode(set));
  const QString pending = items->pendingIdentity().deviceID();

  items->bind(sessionFor(first), account());
  const AccountIdentitySet promoted = storedSet();
  EXPECT_EQ(promoted.current.deviceID, first);
  ASSERT_EQ(promoted.retained.size(), 1u);
  EXPECT_EQ(promoted.retained[0].deviceID, second);
  EXPECT_FALSE(promoted.appleIdentityHash);
  EXPECT_EQ(items->pendingIdentity().deviceID(), pending);
  // Both replaced identities wait for their unbind, each once.
  ASSERT_EQ(queue().size(), 2u);
  EXPECT_EQ(queue()[0].reference.deviceID, first);
  EXPECT_EQ(queue()[1].reference.deviceID, second);
  // A renewed session of a retained identity is still the account's.
  items->saveBoundSession(sessionFor(second), account());
}

TEST_F(CredentialSessionsTest, AFailedPendingRemovalRollsTheBindingBack) {
  const QString first = signIn(account());
  const AccountIdentitySet before = storedSet();
  const QString second = items->pendingIdentity().deviceID();
  // Fails only the removal of the pending item and lets other changes through. The string_view
  // compares the text of the operation, where two char pointers would compare addresses.
  backing->failChange = [this](const char* operation, const QString& item) {
    return std::string_view(operation) == "remove" && item == names().pendingIdentity();
  };
  // The new set is already written when the removal fails, so bind has to put the old one back
  // before the error leaves it.
  EXPECT_THROW(items->bind(sessionFor(second), account()), EnrollmentError);
  EXPECT_EQ(storedSet(), before);
  EXPECT_EQ(storedSet().current.deviceID, first);
  EXPECT_TRUE(has(names().pendingIdentity()));

  // In a first bind the rollback removes the new set.
  const QString other = items->pendingIdentity().deviceID();
  // The failure is still switched on. This account had no earlier set to restore, so undoing the
  // bind means removing the item.
  EXPECT_THROW(items->bind(sessionFor(other, "u2"), account("u2")), EnrollmentError);
  EXPECT_FALSE(has(names().identityBinding(account("u2"))));
}

TEST_F(CredentialSessionsTest, ActiveAccount) {
  EXPECT_FALSE(items->activeAccount());
  // An account without a stored session cannot become active.
  EXPECT_EQ(credentialErrorOf([&] { items->setActiveAccount(account(), "apple"); }), Kind::invalidAccount);
  signIn(account(), "apple-1");
  EXPECT_EQ(items->activeAccount(), (StoredActiveAccount{account(), "apple-1"}));
  // A reopened store gives the same answer, so the record comes from the keychain and not from
  // memory.
  EXPECT_EQ(reopen().activeAccount(), (StoredActiveAccount{account(), "apple-1"}));
  // Refused are an empty ID, one with a zero-width space and one with a line break. The literal is
  // split because a hex escape takes in all hex digits that follow, and b is one.
  for (const QString& bad : {QString(), QString::fromUtf8("a\xE2\x80\x8B" "b"), QString("a\nb")}) {
    EXPECT_EQ(credentialErrorOf([&] { items->setActiveAccount(account(), bad); }), Kind::invalidAccount);
  }
  EXPECT_EQ(credentialErrorOf([&] { items->setActiveAccount(account(""), "apple"); }), Kind::invalidAccount);

  // Naming another account leaves the record alone, while nullopt clears it whoever it belongs to.
  items->clearActiveAccount(account("u2"));
  EXPECT_TRUE(items->activeAccount());
  items->clearActiveAccount(std::nullopt);
  EXPECT_FALSE(items->activeAccount());
}

TEST_F(CredentialSessionsTest, NoActiveAccountDuringADeletionOrAnUnbindOfItsIdentity) {
  signIn(account());
  // The mere presence of the deletion item hides the active account. Its content is not decoded,
  // or this text would make the call throw.
  put(names().accountDeletion(), "not a manifest");
  EXPECT_FALSE(items->activeAccount());
  KeychainStore(keychain, space).remove(names().accountDeletion());

  // An entry for the account's current identity blocks it both before and after the unbind is
  // confirmed.
  for (const bool confirmed : {false, true}) {
    put(names().pendingDeviceUnbinds(),
        credential_json::encode(std::vector<PendingDeviceUnbind>{{account(), storedSet().current, confirmed}}));
    EXPECT_FALSE(items->activeAccount());
  }
  // The reference is the same but the entry belongs to another account, so it does not count.
  put(names().pendingDeviceUnbinds(),
      credential_json::encode(std::vector<PendingDeviceUnbind>{{account("u2"), storedSet().current, false}}));
  EXPECT_TRUE(items->activeAccount());

  // Without an identity set the record stands.
  KeychainStore(keychain, space).remove(names().identityBinding(account()));
  put(names().pendingDeviceUnbinds(), "[]");
  EXPECT_TRUE(items->activeAccount());
}

TEST_F(CredentialSessionsTest, AStoredActiveAccountMustBeUsable) {
  // Written directly because setActiveAccount would refuse it. Reading applies the same checks,
  // and a refused record is left in place.
  put(names().activeAccount(), credential_json::encode(StoredActiveAccount{account(), ""}));
  EXPECT_EQ(credentialErrorOf([&] { items->activeAccount(); }), Kind::invalidAccount);
  put(names().activeAccount(), credential_json::encode(StoredActiveAccount{account(""), "apple"}));
  EXPECT_EQ(credentialErrorOf([&] { items->activeAccount(); }), Kind::invalidAccount);
  EXPECT_TRUE(has(names().activeAccount()));
}

TEST_F(CredentialSessionsTest, ClearingAnAccountSession) {
  signIn(account());
  // The text is not a valid record, so clearing has to work without decoding the item.
  put(names().stagedSession(account()), "left by an older version");
  items->clearAccountSession(account("u2"));
  EXPECT_TRUE(items->activeAccount());
  items->clearAccountSession(account());
  EXPECT_FALSE(has(names().activeAccount()));
  EXPECT_FALSE(has(names().session(account())));
  EXPECT_FALSE(has(names().stagedSession(account())));
  // Clearing ends the session but keeps the identity set, so the account stays bound to its
  // device.
  EXPECT_TRUE(has(names().identityBinding(account())));
}

// Each operation reads and changes only what its steps need.
TEST_F(CredentialSessionsTest, KeychainCallsPerOperation) {
  // The limits are upper bounds: an operation may use fewer calls. Saves and removals count
  // together as changes.
  struct Case {
    const char* name;
    std::function<void(AccountCredentialItems&)> operation;
    int maximumReads;
    int maximumChanges;
  };
  const QString deviceID = signIn(account());
  put(names().pendingDeviceUnbinds(), "[]");
  // The four reads allowed for activeAccount match the items its answer depends on: the record,
  // the deletion item, the unbind queue and the identity set.
  const Case cases[] = {
      {"activeAccount", [](auto& store) { store.activeAccount(); }, 4, 0},
      {"session", [](auto& store) { store.session(account()); }, 1, 0},
      {"identity", [](auto& store) { store.identity(account()); }, 1, 0},
      {"setActiveAccount", [](auto& store) { store.setActiveAccount(account(), "apple"); }, 1, 1},
      {"saveBoundSession",
       [&](auto& store) { store.saveBoundSession(sessionFor(deviceID), account()); }, 1, 1},
      {"pendingDeviceUnbinds", [](auto& store) { store.pendingDeviceUnbinds(); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the call counts afresh, so that each case is measured alone and not on top of the one
    // before.
    reopen();
    c.operation(*items);
    EXPECT_LE(backing->calls.reads, c.maximumReads);
    EXPECT_LE(backing->calls.saves + backing->calls.removes, c.maximumChanges);
  }
  // Two hours exceed the 3600 seconds of the stored session. The counts below are exact, so the
  // expired item is neither read twice nor removed twice.
  now += Seconds(7200);  // an expired session: one read, one removal
  reopen().session(account());
  EXPECT_EQ(backing->calls.reads, 1);
  EXPECT_EQ(backing->calls.removes, 1);
}

}  // namespace
}  // namespace pallimer
