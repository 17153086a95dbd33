// Device driver processes on the fake account and sync services of this process over TLS, each
// with a data home, note store and session of its own, and what a test reads of them: the
// registries in their data homes and the routes' remotes.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/driver_services.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/tests/tls_sync_fixture.h"

namespace pallimer::testing {

// A driver's "notes" answer for these notes.
inline std::string notesAnswer(std::initializer_list<int> notes) {
  std::vector<std::string> listed;
  for (int n : notes) listed.push_back(noteID(n).upperText());
  std::sort(listed.begin(), listed.end());
  std::string line = "notes ";
  for (std::size_t i = 0; i < listed.size(); ++i) line += (i ? "," : "") + listed[i];
  return line;
}

class DriverDevicesTest : public TLSSyncTest {
 protected:
  // A driver process with its data home and the bearer tokens its commands' requests carried.
  struct Device {
    std::string home;
    DeviceDriverProcess driver;
    std::set<std::string> tokens;
  };

  Device device(const std::string& name) {
    const std::string home = folder.path(name);
    return Device{home, DeviceDriverProcess(home, variables), {}};
  }

  AccountRegistrySnapshot registryOf(const Device& device) {
    AccountRegistry registry(QUrl::fromLocalFile(QString::fromStdString(device.home + "/GlimmerfoldNotes")));
    return run(registry.load());
  }

  Rows remoteRows(const std::string& routeID) {
    Vaskmere remote(remotes.databasePath(routeID));
    return noteRows(remote);
  }
  std::string remoteMain(const std::string& routeID) {
    Vaskmere remote(remotes.databasePath(routeID));
    return headOf(remote).value_or("-");
  }

  QProcessEnvironment variables = driverServices(bench, folder.path("account-ca.pem"));
};

}  // namespace pallimer::testing
