// Activation killed (SIGKILL) in device driver processes against the fake services over TLS: data
// homes with a local library, the drivers' view of the services, the kill points of a flow named
// by the coordinator's steps, and what every restart must show: one whole library (the switch's
// source or its candidate), every acknowledged save, a valid file and no pending journal.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_database/coordinator_step.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/driver_services.h"
#include "app/account_state/account_registry.h"
#include "app/account_state/account_registry_store.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer::testing {

// Where a kill lands in a flow: a driver command, the position of the step it fires at (or right
// after, inside the next registry write) and whether the registry names the candidate afterwards.
struct KillPoint {
  std::string command;
  std::size_t at = 0;
  bool switched = false;
};

inline void PrintTo(const KillPoint& kill, std::ostream* out) { *out << kill.command; }

// The steps of one flow, first to last, as the coordinator declares them.
inline std::vector<std::string> flowSteps(CoordinatorStep first, CoordinatorStep last) {
  std::vector<std::string> names;
  for (int step = int(first); step <= int(last); ++step) names.emplace_back(coordinatorStepName(CoordinatorStep(step)));
  return names;
}

inline std::size_t positionOf(const std::vector<std::string>& steps, CoordinatorStep step) {
  return std::size_t(std::find(steps.begin(), steps.end(), coordinatorStepName(step)) - steps.begin());
}

// Every step of a switching flow, and both sides of the replace in its two journal writes: the
// write after rereading the registry begins the switch, the write after the cancellation check
// finishes it.
inline std::vector<KillPoint> switchKillPoints(CoordinatorStep first, CoordinatorStep last, CoordinatorStep reread,
                                               CoordinatorStep cancellationChecked, CoordinatorStep switchFinished) {
  const std::vector<std::string> steps = flowSteps(first, last);
  const std::size_t finished = positionOf(steps, switchFinished);
  std::vector<KillPoint> points;
  for (std::size_t at = 0; at < steps.size(); ++at) points.push_back({"kill-at " + steps[at], at, at >= finished});
  for (const CoordinatorStep armed : {reread, cancellationChecked}) {
    for (const std::string replace : {"beforeReplace", "afterReplace"}) {
      const bool finishes = armed == cancellationChecked && replace == "afterReplace";
      points.push_back({"kill-in-registry-write " + replace + " " + std::string(coordinatorStepName(armed)),
                        positionOf(steps, armed), finishes});
    }
  }
  return points;
}

inline std::string noteIDText(int n) { return noteID(n).upperText(); }

// The driver's "notes" answer for these notes.
inline std::string notesLine(const std::set<int>& notes) {
  std::vector<std::string> ids;
  for (const int n : notes) ids.push_back(noteIDText(n));
  std::sort(ids.begin(), ids.end());
  std::string line = "notes ";
  for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
  return line;
}

inline std::set<std::string> idsOf(const Rows& rows) {
  std::set<std::string> ids;
  for (const auto& row : rows) ids.insert(*row[0]);
  return ids;
}

inline std::set<std::string> idsOf(const std::set<int>& notes) {
  std::set<std::string> ids;
  for (const int n : notes) ids.insert(noteIDText(n));
  return ids;
}

inline std::set<int> joined(std::set<int> left, const std::set<int>& right) {
  left.insert(right.begin(), right.end());
  return left;
}

class ActivationCrashTest : public TLSSyncTest {
 protected:
  static constexpr const char* kLocalPath = "notes.vaskmere";
  static constexpr const char* kBootstrapInProgress = "error account database: bootstrap in progress";

  // A data home whose local library holds these notes and no account; its path.
  std::string dataHome(const std::string& name, const std::set<int>& notes) {
    const std::string data = folder.path(name);
    std::filesystem::create_directories(data + "/GlimmerfoldNotes");
    NoteDatabase library(data + "/GlimmerfoldNotes/" + kLocalPath);
    std::vector<Values> rows;
    for (const int n : notes) rows.push_back(noteRow(n, "note " + std::to_string(n), kCreated));
    putRows(library.db(), rows);
    commitAll(library.db(), "Notes");
    return data;
  }

  AccountRegistry registry(const std::string& data) const {
    return AccountRegistry(QUrl::fromLocalFile(QString::fromStdString(data + "/GlimmerfoldNotes")));
  }
  AccountRegistrySnapshot snapshot(const std::string& data) const {
    AccountRegistry opened = registry(data);
    return run(opened.load());
  }
  std::string registryBytes(const std::string& data) const {
    std::stringstream bytes;
    const AccountRegistryStore store(QUrl::fromLocalFile(QString::fromStdString(data + "/GlimmerfoldNotes")));
    bytes << std::ifstream(store.registryPath().toStdString()).rdbuf();
    return bytes.str();
  }
  std::string activeDatabase(const std::string& data) const {
    AccountRegistry opened = registry(data);
    const AccountRegistrySnapshot current = run(opened.load());
    return run(opened.containedURL(current.activeDatabasePath())).toLocalFile().toStdString();
  }

  // The test's services, as a driver finds them.
  QProcessEnvironment services() { return driverServices(bench, folder.path("account-ca.pem")); }

  // The route the service hands out with its first reservation, served and taking refs updates
  // only with that reservation's secret until the publication completes.
  void servePublication() {
    remotes.serve(kFirstRoute, account.userID);
    remotes.setSeedingReservation(kFirstRoute, kFirstSecret);
  }
  // The driver's library, shown with this many notes, published as the account's first database
  // after the saves given.
  void publish(DeviceDriverProcess& driver, std::size_t shown, const std::vector<std::string>& saves = {}) {
    servePublication();
    ASSERT_EQ(driver.send("open"), "ready " + std::to_string(shown));
    ASSERT_EQ(driver.send("sign-in"), "signed-in");
    for (const std::string& save : saves) ASSERT_EQ(driver.send(save), "saved");
    ASSERT_EQ(driver.send("activate").rfind("activated ", 0), 0u);
    endSeedingIfCompleted();
  }
  // Once the service took the completion, the remote takes the route's own credentials.
  void endSeedingIfCompleted() {
    if (!bench.provisioningRequests("bootstrap/reservations/reservation-1/complete").empty()) {
      remotes.setSeedingReservation(kFirstRoute, std::nullopt);
    }
  }
  std::size_t reservations() const { return bench.provisioningRequests("bootstrap/reservations").size(); }
  std::size_t completions() const {
    std::size_t completed = 0;
    for (const auto& request : bench.service.requests()) {
      if (request.path.ends_with("/complete") && request.path.find("bootstrap/reservations/") != std::string::npos) ++completed;
    }
    return completed;
  }
  std::set<std::string> remoteIDs() const {
    Vaskmere server(remotes.databasePath(kFirstRoute));
    return idsOf(server.query("SELECT id FROM notes"));
  }

  // After a kill: the restarted driver's start-up shows exactly these notes from the database at
  // this registry path, which is valid, with no switch pending.
  void expectRestartShows(DeviceDriverProcess& driver, const std::string& data, const std::set<int>& notes,
                          const std::string& databasePath) {
    EXPECT_EQ(driver.send("open"), "ready " + std::to_string(notes.size()));
    EXPECT_EQ(driver.send("notes"), notesLine(notes));
    const AccountRegistrySnapshot after = snapshot(data);
    EXPECT_FALSE(after.pendingSwitch);
    EXPECT_EQ(after.activeDatabasePath(), databasePath);
    const std::string file = activeDatabase(data);
    EXPECT_NO_THROW(NoteDatabase::validateCompatibleExisting(file));
    Vaskmere handle(file);
    EXPECT_EQ(handle.query("PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(idsOf(handle.query("SELECT id FROM notes")), idsOf(notes));
  }

  static constexpr const char* kFirstRoute = "route-1";
  static constexpr const char* kFirstSecret = "secret/1";
  AccountKey account = bench.account.account();
};

}  // namespace pallimer::testing
