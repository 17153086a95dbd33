// The device unbind queue, sign-out, account credential deletion and its resumption, and both
// multi-step removals interrupted at every write or delete and then finished.
#include "app/account_state/tests/credential_store_fixture.h"

namespace pallimer {
namespace {

using testing::CredentialStoreTest;
using testing::credentialErrorOf;
using Kind = AccountCredentialError::Kind;

const platform::SecretText kAppleToken(
    "eyJhbGciOiJFUzI1NiJ9." +
    QByteArray(R"({"iss":"https://appleid.apple.com","sub":"apple-user-1"})")
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
    ".c2ln");

class CredentialUnbindsTest : public CredentialStoreTest {
 protected:
  std::optional<AccountIdentitySet> storedSet(const AccountKey& key = account()) {
    const auto data = get(names().identityBinding(key));
    if (!data) return std::nullopt;
    return credential_json::decodeIdentitySet(*data);
  }
  std::vector<PendingDeviceUnbind> queue() { return items->pendingDeviceUnbinds(); }

  using Items = std::map<QString, QByteArray>;
  Items snapshot() {
    Items values;
    for (const QString& name : itemNames()) values[name] = *get(name);
    return values;
  }

  // Runs operation on the items of start with every change from the k-th on failing (a crash: nothing
  // after it lands), for k = 1, 2, ... until it runs through; after each interruption, recover runs
  // on a new store over what was left and must end with the items of finished.
  void interruptAtEveryChange(const Items& start, const Items& finished, const std::function<void()>& operation,
                              const std::function<void()>& recover) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      keychain.clear();
      for (const auto& [name, value] : start) put(name, value);
      reopen();
      backing->failFromChange = k;
      try {
        operation();
        return;  // k lies past the last change: every step has been interrupted once
      } catch (const EnrollmentError& error) {
        ASSERT_TRUE(testing::isInjectedFailure(error));
      }
      reopen();
      recover();
      EXPECT_EQ(snapshot(), finished);
    }
  }

  // u1 signed in on its third identity, the two before it retained and queued, the Apple identity
  // remembered; u2 signed in too (its entry in the queue comes between u1's), u1 active again.
  void twoAccountsWithHistory() {
    signIn(account());
    items->bind(sessionFor(items->pendingIdentity().deviceID()), account());
    items->queueDeviceUnbind(account("u2"));  // nothing of u2's yet: writes nothing
    signIn(account("u2"), "apple-2");
    items->queueIdentityRetirement(account("u2"), storedSet(account("u2"))->current.deviceID);
    const QString third = items->pendingIdentity().deviceID();
    items->bind(sessionFor(third), account());
    items->saveBoundSession(sessionFor(third), account());
    items->rememberAppleIdentity(kAppleToken, account());
    items->setActiveAccount(account(), "apple-user-1");
  }
};

TEST_F(CredentialUnbindsTest, QueueingIsIdempotentAndAnEmptyQueueIsWrittenAsAnArray) {
  EXPECT_TRUE(queue().empty());  // no item at all
  signIn(account());
  const CredentialReference current = storedSet()->current;
  items->queueIdentityRetirement(account(), current.deviceID);
  items->queueIdentityRetirement(account(), current.deviceID);
  EXPECT_EQ(queue(), (std::vector<PendingDeviceUnbind>{{account(), current, false}}));

  items->finishDeviceUnbind({account(), current, false});
  EXPECT_EQ(get(names().pendingDeviceUnbinds()), "[]");
  EXPECT_TRUE(queue().empty());
}

TEST_F(CredentialUnbindsTest, AConfirmedEntryIsNotQueuedAgain) {
  signIn(account());
  const CredentialReference current = storedSet()->current;
  put(names().pendingDeviceUnbinds(),
      credential_json::encode(std::vector<PendingDeviceUnbind>{{account(), current, true}}));
  const int saves = backing->calls.saves;
  items->queueIdentityRetirement(account(), current.deviceID);
  EXPECT_EQ(queue(), (std::vector<PendingDeviceUnbind>{{account(), current, true}}));
  EXPECT_EQ(backing->calls.saves, saves);
}

TEST_F(CredentialUnbindsTest, RetiringAndQueueingNeedTheAccountsIdentities) {
  items->queueRetainedDeviceUnbinds(account());
  EXPECT_FALSE(has(names().pendingDeviceUnbinds()));
  EXPECT_EQ(credentialErrorOf([&] { items->queueIdentityRetirement(account(), "d"); }), Kind::sessionIdentityMismatch);
  signIn(account());
  EXPECT_EQ(credentialErrorOf([&] { items->queueIdentityRetirement(account(), "not a device of u1"); }),
            Kind::sessionIdentityMismatch);
  EXPECT_FALSE(has(names().pendingDeviceUnbinds()));
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { items->queueRetainedDeviceUnbinds(account("")); }, [&] { items->queueDeviceUnbind(account("")); },
           [&] { items->queueIdentityRetirement(account(""), "d"); }, [&] { items->deleteAccountCredentials(account("")); }}) {
    EXPECT_EQ(credentialErrorOf(operation), Kind::invalidAccount);
  }
}

TEST_F(CredentialUnbindsTest, SignOut) {
  signIn(account());
  put(names().stagedSession(account()), "x");
  items->queueDeviceUnbind(account());
  EXPECT_EQ(queue(), (std::vector<PendingDeviceUnbind>{{account(), storedSet()->current, false}}));
  EXPECT_FALSE(has(names().activeAccount()));
  EXPECT_FALSE(has(names().session(account())));
  EXPECT_FALSE(has(names().stagedSession(account())));
  EXPECT_TRUE(storedSet());  // kept until the service has unbound it
}

TEST_F(CredentialUnbindsTest, SignOutOfAnotherAccountKeepsTheActiveOne) {
  signIn(account());
  put(names().session(account("u2")), "x");
  items->queueDeviceUnbind(account("u2"));
  EXPECT_FALSE(has(names().session(account("u2"))));
  EXPECT_FALSE(has(names().pendingDeviceUnbinds()));
  EXPECT_TRUE(items->activeAccount());
}

TEST_F(CredentialUnbindsTest, FinishingUnbinds) {
  signIn(account());
  const CredentialReference first = storedSet()->current;
  items->bind(sessionFor(items->pendingIdentity().deviceID()), account());
  items->rememberAppleIdentity(kAppleToken, account());
  const CredentialReference second = storedSet()->current;
  ASSERT_TRUE(storedSet()->appleIdentityHash);

  // An entry that is not queued changes nothing, not even the key.
  const auto before = itemNames();
  items->finishDeviceUnbind({account("u2"), first, false});
  EXPECT_EQ(itemNames(), before);

  // A retained identity: current and hash stay.
  items->finishDeviceUnbind({account(), first, false});
  EXPECT_EQ(storedSet()->current, second);
  EXPECT_TRUE(storedSet()->retained.empty());
  EXPECT_TRUE(storedSet()->appleIdentityHash);
  EXPECT_FALSE(has(CredentialItemNames::deviceKey(first.profile)));
  EXPECT_TRUE(queue().empty());

  // The only identity: the set goes.
  items->queueDeviceUnbind(account());
  items->finishDeviceUnbind({account(), second, true});
  EXPECT_FALSE(storedSet());
  EXPECT_FALSE(has(CredentialItemNames::deviceKey(second.profile)));
}

TEST_F(CredentialUnbindsTest, FinishingTheCurrentOnePromotesTheFirstRetained) {
  signIn(account());
  const CredentialReference first = storedSet()->current;
  items->bind(sessionFor(items->pendingIdentity().deviceID()), account());
  const CredentialReference second = storedSet()->current;
  items->bind(sessionFor(items->pendingIdentity().deviceID()), account());
  items->rememberAppleIdentity(kAppleToken, account());
  const CredentialReference third = storedSet()->current;
  items->queueIdentityRetirement(account(), third.deviceID);

  items->finishDeviceUnbind({account(), third, false});
  EXPECT_EQ(storedSet()->current, second);
  EXPECT_EQ(storedSet()->retained, std::vector<CredentialReference>{first});
  EXPECT_FALSE(storedSet()->appleIdentityHash);
  EXPECT_EQ(queue().size(), 2u);
}

// A sign-out that stopped after queueing its unbind: finishing the unbind removes what it left.
TEST_F(CredentialUnbindsTest, FinishingTheCurrentOneRemovesTheAccountsSessionAndActiveRecord) {
  signIn(account());
  const CredentialReference first = storedSet()->current;
  items->bind(sessionFor(items->pendingIdentity().deviceID()), account());
  const CredentialReference second = storedSet()->current;
  items->saveBoundSession(sessionFor(second.deviceID), account());
  put(names().stagedSession(account()), "x");
  items->queueIdentityRetirement(account(), second.deviceID);
  ASSERT_TRUE(has(names().activeAccount()));

  // A retained identity leaves the session alone.
  items->queueIdentityRetirement(account(), first.deviceID);
  items->finishDeviceUnbind({account(), first, false});
  EXPECT_TRUE(has(names().activeAccount()));
  EXPECT_TRUE(has(names().session(account())));

  items->finishDeviceUnbind({account(), second, false});
  EXPECT_FALSE(has(names().activeAccount()));
  EXPECT_FALSE(has(names().session(account())));
  EXPECT_FALSE(has(names().stagedSession(account())));
  EXPECT_FALSE(storedSet());
}

TEST_F(CredentialUnbindsTest, FinishingTheCurrentOneKeepsAnotherAccountActive) {
  signIn(account("u2"), "apple-2");
  const CredentialReference u2Current = storedSet(account("u2"))->current;
  signIn(account());
  items->queueIdentityRetirement(account("u2"), u2Current.deviceID);
  items->finishDeviceUnbind({account("u2"), u2Current, false});
  EXPECT_EQ(items->activeAccount()->account, account());
  EXPECT_TRUE(has(names().session(account())));
}

TEST_F(CredentialUnbindsTest, DeletingAnAccountsCredentials) {
  twoAccountsWithHistory();
  const auto u2Entries = [&] {
    std::vector<PendingDeviceUnbind> entries;
    for (const auto& entry : queue()) {
      if (entry.account == account("u2")) entries.push_back(entry);
    }
    return entries;
  };
  const auto u2Before = u2Entries();
  ASSERT_FALSE(u2Before.empty());
  const auto u1Keys = storedSet()->references();

  items->deleteAccountCredentials(account());
  for (const CredentialReference& reference : u1Keys) EXPECT_FALSE(has(CredentialItemNames::deviceKey(reference.profile)));
  for (const QString& item : {names().activeAccount(), names().session(account()), names().identityBinding(account()),
                              names().accountDeletion()}) {
    EXPECT_FALSE(has(item)) << item.toStdString();
  }
  for (const QString& name : itemNames()) EXPECT_FALSE(name.startsWith("apple-identity-binding-v1.")) << name.toStdString();
  EXPECT_EQ(queue(), u2Before);  // other accounts' entries, in their order
  EXPECT_TRUE(storedSet(account("u2")));

  // Again: a manifest without identities, nothing more removed, the queue rewritten.
  const auto left = itemNames();
  items->deleteAccountCredentials(account());
  EXPECT_EQ(itemNames(), left);
}

TEST_F(CredentialUnbindsTest, AnAppleBindingOfAnotherAccountSurvives) {
  signIn(account());
  items->rememberAppleIdentity(kAppleToken, account());
  signIn(account("u2"));
  items->rememberAppleIdentity(kAppleToken, account("u2"));  // the same Apple identity, now u2's
  items->deleteAccountCredentials(account());
  const QString binding = CredentialItemNames::appleIdentityBinding(*storedSet(account("u2"))->appleIdentityHash);
  EXPECT_EQ(credential_json::decodeAccountKey(*get(binding)), account("u2"));
}

TEST_F(CredentialUnbindsTest, ARecordedDeletionIsFinishedFirst) {
  signIn(account("u2"));
  signIn(account());
  put(names().accountDeletion(), credential_json::encode(AccountDeletionManifest{account("u2"), {}}));
  EXPECT_FALSE(items->activeAccount());
  items->deleteAccountCredentials(account("u3"));
  EXPECT_FALSE(has(names().session(account("u2"))));
  EXPECT_FALSE(has(names().identityBinding(account("u2"))));
  EXPECT_FALSE(has(names().accountDeletion()));
  EXPECT_EQ(items->activeAccount()->account, account());
}

TEST_F(CredentialUnbindsTest, AnUndecodableManifestStaysAndStopsEveryDeletion) {
  signIn(account());
  put(names().accountDeletion(), "{\"account\":");
  EXPECT_THROW(items->resumeAccountCredentialDeletion(), CredentialDecodingError);
  EXPECT_THROW(items->deleteAccountCredentials(account()), CredentialDecodingError);
  EXPECT_TRUE(has(names().accountDeletion()));
  EXPECT_TRUE(has(names().session(account())));
  EXPECT_FALSE(items->activeAccount());

  put(names().accountDeletion(), credential_json::encode(AccountDeletionManifest{account(""), {}}));
  EXPECT_EQ(credentialErrorOf([&] { items->resumeAccountCredentialDeletion(); }), Kind::invalidAccount);
  EXPECT_TRUE(has(names().accountDeletion()));
  KeychainStore(keychain, space).remove(names().accountDeletion());
  items->resumeAccountCredentialDeletion();  // nothing recorded: nothing to do
  EXPECT_TRUE(items->activeAccount());
}

// The deletion interrupted at its k-th write or delete, for every k; a store over the same items
// then finishes it at launch (or, before any manifest, deletes again), and ends where one run would.
TEST_F(CredentialUnbindsTest, DeletionSurvivesAnInterruptionAtEveryStep) {
  twoAccountsWithHistory();
  const Items start = snapshot();
  items->deleteAccountCredentials(account());
  const Items finished = snapshot();
  interruptAtEveryChange(start, finished, [&] { items->deleteAccountCredentials(account()); }, [&] {
    if (has(names().accountDeletion())) {
      EXPECT_FALSE(items->activeAccount());
      items->resumeAccountCredentialDeletion();
    } else {
      EXPECT_EQ(snapshot(), start);  // failed before its manifest: nothing changed, so it is asked again
      items->deleteAccountCredentials(account());
    }
    EXPECT_EQ(items->activeAccount(), std::nullopt);
  });
}

// finishDeviceUnbind interrupted at every write or delete; the next finish completes it.
TEST_F(CredentialUnbindsTest, UnbindSurvivesAnInterruptionAtEveryStep) {
  twoAccountsWithHistory();
  const PendingDeviceUnbind entry = queue().front();
  ASSERT_EQ(entry.account, account());
  const Items start = snapshot();
  items->finishDeviceUnbind(entry);
  const Items finished = snapshot();
  interruptAtEveryChange(start, finished, [&] { items->finishDeviceUnbind(entry); }, [&] {
    for (const PendingDeviceUnbind& queued : queue()) {
      if (queued.account == entry.account && queued.reference == entry.reference) items->finishDeviceUnbind(queued);
    }
  });
}

}  // namespace
}  // namespace pallimer
