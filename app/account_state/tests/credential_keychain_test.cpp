// The credential store on the real desktop keychain (GNOME Keyring on the test's own D-Bus
// session; skipped where it is missing): a sign-in through the actor, read back by a new store in
// another process, leaves exactly the expected items under the namespace's service.
#include <libsecret/secret.h>  // first: GLib's headers clash with Qt's keyword macros

#include <set>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>

#include "app/account_state/account_credential_store.h"
#include "app/account_state/apple_identity_hash.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/secret_service_session.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;

// The schema platform::SecretServiceKeychain stores its items under.
const SecretSchema kItemSchema = {
    "com.glimmerfold.Pallimer.Item",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Asks the Secret Service through libsecret itself, not through the keychain class under test, so
// the names are those really stored. A failed search records a test failure and gives an empty
// set, and the caller goes on. As the result is a set, the order the service answers in does not
// matter.
std::set<QString> itemNames(const QString& service) {
  GError* error = nullptr;
  // The attribute list is read as name and value pairs up to the closing nullptr. The temporary
  // UTF-8 buffer lives until the whole call returns, which is long enough.
  GList* found = secret_password_search_sync(&kItemSchema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.toUtf8().constData(), nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  std::set<QString> names;
  for (GList* item = found; item != nullptr; item = item->next) {
    // The caller owns this reference to the table, hence the unref below. The account name must be
    // copied into a QString before that, because the lookup returns a pointer into the table.
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
    names.insert(QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(attributes, "account"))));
    g_hash_table_unref(attributes);
  }
  // Releases both the list cells and the items they hold. An empty result is a null list, which
  // this accepts.
  g_list_free_full(found, g_object_unref);
  return names;
}

TEST(CredentialKeychainTest, ASignInIsReadBackByAnotherProcess) {
  auto& secretService = platform::testing::SecretServiceSession::shared();
  if (!secretService.available()) GTEST_SKIP() << "Secret Service: " << secretService.whyUnavailable();
  platform::testing::coreApplication();
  // The process ID gives each running test process a namespace of its own, so two runs at once do
  // not see each other's items.
  const QString environment = "keychain-test-" + QString::number(QCoreApplication::applicationPid());
  const QString space = AccountCredentialStore::appNamespace(environment);
  platform::SecretServiceKeychain keychain("Pallimer test", secretService.lockFile());
  const AccountKey account{environment.toStdString(), "u1"};
  // Three parts joined by dots, with the middle one encoded as URL-safe base64 without padding.
  // Its sub value equals the Apple user ID passed to setActiveAccount below.
  const platform::SecretText appleToken(
      "eyJhbGciOiJFUzI1NiJ9." +
      QByteArray(R"({"iss":"https://appleid.apple.com","sub":"apple-user-1"})")
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
      ".c2ln");
  {
    AccountCredentialStore store(space, keychain);
    // The session below must carry this device ID, since bind compares it with the pending
    // identity.
    const DeviceIdentity identity = awaitBlocking(store.pendingIdentity());
    awaitBlocking(store.markPendingIdentityMayBeBound());
    const APISession session{platform::SecretText("keychain-test-token"), 3600, "u1", identity.deviceID()};
    awaitBlocking(store.bind(session, account));
    // Follows bind because a session is accepted only for a device in the account's identity set.
    // It precedes setActiveAccount, which refuses an account without a live session.
    awaitBlocking(store.saveBoundSession(session, account));
    awaitBlocking(store.rememberAppleIdentity(appleToken, account));
    awaitBlocking(store.setActiveAccount(account, QString("apple-user-1")));

    QProcess child;
    child.start(ACCOUNT_CREDENTIAL_CHILD, {secretService.lockFile(), environment, "keychain-test-token"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    // The output is still unread here, because the message of the assertion above is evaluated
    // only on failure.
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[0], "u1");
    EXPECT_EQ(fields[1], "apple-user-1");
    EXPECT_EQ(QString::fromLatin1(fields[2]), identity.deviceID());
    // The child may take up to 30 seconds, so the remaining lifetime is checked as a range: 3600
    // less at most 100 seconds.
    EXPECT_GE(fields[3].toLongLong(), 3500);
    EXPECT_LE(fields[3].toLongLong(), 3600);
    EXPECT_EQ(QString::fromLatin1(fields[4]), identity.deviceID());
    EXPECT_EQ(fields[5], "expected-token");
  }

  const CredentialItemNames names(space);
  const KeychainStore items(keychain, space);
  // A missing binding becomes an empty object, which the decoder refuses with an exception, so the
  // test cannot pass without the item.
  const auto set = credential_json::decodeIdentitySet(items.read(names.identityBinding(account)).value_or("{}"));
  const std::set<QString> expected = {
      CredentialItemNames::deviceKey(set.current.profile),
      names.identityBinding(account),
      CredentialItemNames::appleIdentityBinding(*appleIdentityHash(appleToken, space, account.backendEnvironmentID)),
      names.session(account),
      names.activeAccount(),
  };
  const std::set<QString> stored = itemNames(space);
  // Not an ASSERT, so that the removal below runs even when the sets differ. It goes by the names
  // found and thus takes unexpected items too.
  EXPECT_EQ(stored, expected);
  for (const QString& name : stored) items.remove(name);
}

}  // namespace
}  // namespace pallimer
