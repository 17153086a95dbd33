// Building the account sync services: the environment taken from the configuration, the default
// file name, and each failing step failing the whole construction with its own error.
#include "app/account_database/account_sync_services.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_session/testing/account_session_bench.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace {

class AccountSyncServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp swaps the six X's for a unique suffix inside this buffer, so the string names the
    // real folder only after the call. That is why folder is assigned last.
    std::string pattern = (std::filesystem::temp_directory_path() / "account-sync-services-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    configuration.environmentID = AccountSessionBench::kEnvironment;
    configuration.syncOrigin = "https://sync.example.com/";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The library subfolder is not created here, so a construction starts from a root that does not
  // exist yet. It lies under the temporary folder, which TearDown removes with its content.
  QUrl root() const { return QUrl::fromLocalFile(QString::fromStdString((folder / "library").string())); }

  // Catches the one failure type the caller names. Any other exception escapes and fails the test,
  // and an empty result means the construction succeeded, so a test can tell which step refused.
  template <typename Failure>
  std::optional<Failure> failureOf(const AccountConfiguration& used, const QUrl& at) {
    try {
      AccountSyncServices::make(used, bench.session, at, lifecycle);
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  // Declared first because members are built in order: the application object exists before the
  // bench is constructed.
  QCoreApplication& application = platform::testing::coreApplication();
  AccountSessionBench bench;
  RecordingLifecycle lifecycle;
  std::filesystem::path folder;
  AccountConfiguration configuration;
};

TEST_F(AccountSyncServicesTest, TheEnvironmentIsTakenFieldByField) {
  // Plain HTTP passes only together with the development flag and a development host. Both values
  // differ from the fixture's, so a field that was not copied would show.
  configuration.syncOrigin = "http://devbox.internal/";
  configuration.allowsInsecureHTTPForDevelopment = true;
  const BackendEnvironment environment = AccountSyncServices::environmentOf(configuration);
  EXPECT_EQ(environment.id, AccountSessionBench::kEnvironment);
  EXPECT_EQ(environment.syncOrigin, QUrl("http://devbox.internal/"));
  EXPECT_TRUE(environment.allowsInsecureHTTPForIsolatedDev);
  const AccountSyncServices services = AccountSyncServices::make(configuration, bench.session, root(), lifecycle);
  EXPECT_TRUE(services.registry && services.transport && services.provisioning && services.coordinator);
  EXPECT_EQ(services.lifecycle, &lifecycle);
  // Compares addresses: the coordinator must work on the very registry the services hand out, not
  // on a second one.
  EXPECT_EQ(&services.coordinator->registry(), services.registry.get());
  EXPECT_TRUE(services.coordinator->mergesLocalNotes());
  EXPECT_FALSE(services.coordinator->operationInProgress());
}

TEST_F(AccountSyncServicesTest, WithoutAFileNameTheRegistryLaysOutNotesFiles) {
  const AccountSyncServices services = AccountSyncServices::make(configuration, bench.session, root(), lifecycle);
  EXPECT_EQ(services.registry->layout().originalAnonymousDatabasePath(), "notes.vaskmere");
  const AccountSyncServices named = AccountSyncServices::make(configuration, bench.session, root(), lifecycle, QString("other.vaskmere"));
  EXPECT_EQ(named.registry->layout().originalAnonymousDatabasePath(), "other.vaskmere");
}

TEST_F(AccountSyncServicesTest, AnUnsafeRootFailsWithTheRegistrysError) {
  // The configuration is the valid one from SetUp, so the root, which is not a local file, is the
  // sole reason to fail.
  const auto failure = failureOf<AccountRegistryFailure>(configuration, QUrl("https://example.com/library"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), AccountRegistryFailure::Kind::unsafePath);
}

TEST_F(AccountSyncServicesTest, AnEnvironmentTheTransportRefusesFailsTheConstruction) {
  // Two separate reasons: a path beyond "/", and plain HTTP without the development flag.
  for (const QString& origin : {QString("https://sync.example.com/v1/"), QString("http://sync.example.com/")}) {
    configuration.syncOrigin = origin;
    const auto failure = failureOf<AccountSyncTransportFailure>(configuration, root());
    ASSERT_TRUE(failure) << origin.toStdString();
    EXPECT_EQ(failure->kind(), AccountSyncTransportFailure::Kind::invalidEnvironment);
  }
  // The origin is valid again, which leaves the empty id as the only cause of the refusal.
  configuration.syncOrigin = "https://sync.example.com/";
  configuration.environmentID = "";
  EXPECT_EQ(failureOf<AccountSyncTransportFailure>(configuration, root())->kind(),
            AccountSyncTransportFailure::Kind::invalidEnvironment);
}

}  // namespace
}  // namespace pallimer::testing
