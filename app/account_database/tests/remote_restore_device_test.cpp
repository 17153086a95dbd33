// A device's damaged account library replaced by the account's remote copy, end to end: device
// driver processes over TLS against this process's fake account and sync services. The device
// publishes its notes, saves one more that never reaches the remote and quits; its library is then
// zeroed in part and its backups removed, so the next start finds it corrupt with nothing local
// to fall back on. It prepares the restore (the coordinator downloads the copy), consents and
// restores.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/driver_services.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"

namespace pallimer::testing {
namespace remote_restore_device_test {
namespace {

// The fake service names the first route it reserves, and its reservation's secret, so.
const char* const kRoute = "route-1";
const char* const kSeedingSecret = "secret/1";

// The text after a driver answer's first word.
std::string argumentOf(const std::string& answer) { return answer.substr(answer.find(' ') + 1); }

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RemoteRestoreDeviceTest : public TLSSyncTest {
 protected:
  void SetUp() override {
    TLSSyncTest::SetUp();
    remotes.serve(kRoute, account.userID);
    remotes.setSeedingReservation(kRoute, std::string(kSeedingSecret));
    {
      DeviceDriverProcess first(home, variables);
      ASSERT_EQ(first.send("open"), "ready 0");
      for (int n = 1; n <= 3; ++n) {
        const std::string note = std::to_string(n);
        ASSERT_EQ(first.send("save " + note + " 2024-05-01T10:00:0" + note + "Z note " + note), "saved");
      }
      ASSERT_EQ(first.send("sign-in"), "signed-in");
      ASSERT_TRUE(first.send("activate").starts_with("activated ")) << "published";
      ASSERT_EQ(first.send("save 4 2024-05-01T11:00:00Z never pushed"), "saved");
    }
    remotes.setSeedingReservation(kRoute, std::nullopt);
    ASSERT_EQ(remoteRows().size(), 3u);
    registry = std::make_unique<AccountRegistry>(QUrl::fromLocalFile(libraryFolder()));
    live = run(registry->activeDatabaseURL()).toLocalFile();
  }

  // The next start: the library zeroed in part and no backup to restore instead, so the open
  // publishes the issue; then the sign-in and a prepared restore.
  void startDamagedAndPrepare() {
    device = std::make_unique<DeviceDriverProcess>(home, variables);
    ASSERT_EQ(device->send("damage"), "damaged");
    ASSERT_TRUE(QDir(libraryFolder() + "/.recovery").removeRecursively());
    damaged = bytesOf(live);
    ASSERT_TRUE(device->send("open").starts_with("error ")) << "the damaged library opened";
    ASSERT_EQ(device->send("sign-in"), "signed-in");
    const std::string prepared = device->send("prepare-remote-restore");
    ASSERT_TRUE(prepared.starts_with("prepared ")) << prepared;
    staged = QDir(libraryFolder()).filePath(QString::fromStdString(argumentOf(prepared)));
    ASSERT_TRUE(QFileInfo::exists(staged));
  }

  QString libraryFolder() const { return QString::fromStdString(home) + "/GlimmerfoldNotes"; }
  Rows remoteRows() const {
    Vaskmere remote(remotes.databasePath(kRoute));
    return noteRows(remote);
  }
  // The driver's "notes" answer for the remote's notes.
  std::string remoteNotes() const {
    std::vector<std::string> ids;
    for (const Vaskmere::Row& row : remoteRows()) ids.push_back(row[0].value_or(""));
    std::sort(ids.begin(), ids.end());
    std::string line = "notes ";
    for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
    return line;
  }

  AccountKey account = bench.account.account();
  QProcessEnvironment variables = driverServices(bench, folder.path("account-ca.pem"));
  std::string home = folder.path("device");
  std::unique_ptr<AccountRegistry> registry;
  QString live;
  std::unique_ptr<DeviceDriverProcess> device;
  QByteArray damaged;
  QString staged;
};

TEST_F(RemoteRestoreDeviceTest, TheRemoteCopyReplacesTheDamagedLibrary) {
  ASSERT_NO_FATAL_FAILURE(startDamagedAndPrepare());
  const AccountRoute route = *run(registry->record(account))->route;
  const std::uint64_t generation = run(registry->load()).generation;

  const std::string restored = device->send("confirm-remote-restore");
  ASSERT_TRUE(restored.starts_with("restored ")) << restored;
  EXPECT_EQ(rowsOfAnswer(device->send("rows")), remoteRows());
  EXPECT_EQ(device->send("notes"), remoteNotes());

  LibraryRecoveryStorage storage(QUrl::fromLocalFile(libraryFolder()));
  const LibraryRecoveryJournal journal =
      storage.read(QDir(libraryFolder()).filePath(QString::fromStdString(argumentOf(restored))));
  EXPECT_EQ(journal.phase, LibraryRecoveryPhase::activated);
  EXPECT_EQ(journal.remoteRoute, route);
  EXPECT_TRUE(journal.remoteDownloadedAt.has_value());
  EXPECT_EQ(journal.remoteRegistryGeneration, generation);
  EXPECT_EQ(journal.remoteRegistryRoute, route);

  EXPECT_FALSE(QFileInfo::exists(staged));
  EXPECT_EQ(device->send("flags"), "flags 0 0");
}

// The account's route moves on while the restore runs: the coordinator's last check before the
// installation (beforeInstall) or the registry's own check at the swap refuses it, and the damaged
// file stays as it was, byte for byte, the downloaded copy kept for another attempt.
class RouteMovedDuringRestore : public RemoteRestoreDeviceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RouteMovedDuringRestore, FailsAsStaleAndKeepsTheDamagedFile) {
  ASSERT_NO_FATAL_FAILURE(startDamagedAndPrepare());
  EXPECT_EQ(device->send("confirm-remote-restore " + std::string(GetParam())),
            "error " + std::string(LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote).what()));
  EXPECT_EQ(bytesOf(live), damaged);
  EXPECT_TRUE(QFileInfo::exists(staged));
  EXPECT_EQ(device->send("flags"), "flags 0 0");
}

INSTANTIATE_TEST_SUITE_P(Points, RouteMovedDuringRestore, ::testing::Values("sourceClosed", "readyToInstall"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace remote_restore_device_test
}  // namespace pallimer::testing
