/*
 * Publishes a given library file as an account's remote on local TLS test services and builds the
 * real account database coordinator that downloads it. One device uploads the file; the
 * coordinator works through a second device's transport, wrapped so that downloads can be counted
 * and hooked. Tests get the whole arrangement from the factory at the end, as a CoordinatorSetup.
 */
#include "remote_coordinator_setup.h"

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "download_observing_syncing.h"

namespace pallimer::testing {
namespace {

class TlsCoordinatorSetup final : public CoordinatorSetup {
 public:
  TlsCoordinatorSetup(std::shared_ptr<AccountRegistry> registry, const QString& remoteLibrary) {
    session_ = run(services_.bench.account.session->ensureFresh());
    const QUrl seed = QUrl::fromLocalFile(remoteLibrary);
    const std::string head = AccountDatabaseCoordinator::head(seed);
    route_ = services_.publish(session_, seed, head, publishing_);
    // The coordinator gets this wrapper rather than the device's transport, which is what lets
    // downloads() and duringDownload() see its clones.
    transport_ = std::make_shared<DownloadObservingSyncing>(device_.transport);
    coordinator_ = std::make_shared<AccountDatabaseCoordinator>(services_.bench.environment(), std::move(registry),
                                                                transport_, services_.bench.provisioning, lifecycle_,
                                                                AccountNoteMerge::pull);
  }
  ~TlsCoordinatorSetup() override {
    // This reference to the coordinator goes before the account's transport is drained, and both
    // happen while the services still run.
    coordinator_.reset();
    run(device_.transport->drainAndInvalidate(route_.account));
  }

  std::shared_ptr<LibraryRecoveryCoordinator> coordinator() const override { return coordinator_; }
  AccountRoute route() const override { return route_; }
  APISession session() override { return run(services_.bench.account.session->ensureFresh()); }
  bool operationInProgress() const override { return coordinator_->operationInProgress(); }
  int downloads() const override { return transport_->clones; }
  void duringDownload(std::function<void(const QUrl&)> action) override { transport_->cloned = std::move(action); }

 private:
  // The TLS services of a sync test, started for this setup rather than for a test of their own.
  struct Services final : TLSSyncTest {
    // No test runner drives this object, so construction and destruction call SetUp and TearDown;
    // the empty TestBody only makes the class concrete.
    Services() { SetUp(); }
    ~Services() override { TearDown(); }
    void TestBody() override {}
    using TLSSyncTest::bench;
    using TLSSyncTest::publish;
  };

  // Declared first: the devices below are built from its bench, and it must outlive every other
  // member.
  Services services_;
  SyncDevice publishing_{services_.bench};
  SyncDevice device_{services_.bench};
  RecordingLifecycle lifecycle_;
  APISession session_;
  AccountRoute route_;
  std::shared_ptr<DownloadObservingSyncing> transport_;
  std::shared_ptr<AccountDatabaseCoordinator> coordinator_;
};

}  // namespace

std::unique_ptr<CoordinatorSetup> makeTlsCoordinatorSetup(std::shared_ptr<AccountRegistry> registry,
                                                          const QString& remoteLibrary) {
  return std::make_unique<TlsCoordinatorSetup>(std::move(registry), remoteLibrary);
}

}  // namespace pallimer::testing
