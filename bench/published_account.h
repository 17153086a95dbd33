// The fake account and sync services over loopback TLS with the account signed in and its library
// of noteCount notes of 1 to 4 KB published by device A: the remote is ready, at the seed's head.
// The services' files live in the given folder.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QUrl>

#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/sync_device.h"
#include "app/note_database/note_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace benchnotes {

// Plays a first publication from end to end in its constructor, blocking on each step. The seed
// commit's head runs through it all: it is named when the bootstrap is reserved, pushed by device
// A and named again on completion. The route obtained after the reservation tells the remote what
// to serve and the device where to push, and stays available to the benchmark.
struct PublishedAccount {
  PublishedAccount(const DiskDir& disk, int noteCount) {
    using platform::testing::awaitBlocking;
    platform::testing::coreApplication();
    const std::string ca = disk.file("ca.pem");
    std::ofstream(ca) << bench.authority.certificatePem();
    // The variable belongs to the whole process and the destructor unsets it, so lifetimes of two
    // instances must not overlap.
    setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    bench.account.signedIn();
    remotes = std::make_unique<pallimer::testing::AccountSyncRemotes>(bench.service.server(), true,
                                                                      bench.account.fake, disk.file(""));
    const std::string published = disk.file("device-a.vaskmere");
    std::string head;
    {
      std::vector<document::Note> seeded = notes(noteCount);
      // The inner scope closes this library before device A is bound to the same file; only the
      // head is carried out.
      pallimer::NoteDatabase library(published);
      head = library.commitInitialContents(seeded, {}, "Seed").value();
    }
    const pallimer::AccountKey account = bench.account.account();
    const pallimer::APISession session = awaitBlocking(bench.account.session->ensureFresh());
    const pallimer::BootstrapReservation reservation = awaitBlocking(bench.provisioning->reserveBootstrap(
        session, account, pallimer::BootstrapSource::anonymousLocalDatabase, head));
    route = *awaitBlocking(bench.provisioning->status(session, account)).route;
    remotes->serve(route.routeID, account.userID);
    // The remote holds the reservation's secret just for the seeding push; it is cleared again
    // once the bootstrap is completed.
    remotes->setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
    // The SyncDevice is a temporary that ends with this statement; only its transport is kept.
    const auto deviceA = pallimer::testing::SyncDevice(bench).transport;
    awaitBlocking(deviceA->install(session, account, route, reservation));
    awaitBlocking(deviceA->bind(QUrl::fromLocalFile(QString::fromStdString(published)), route));
    awaitBlocking(deviceA->push(route, head));
    awaitBlocking(bench.provisioning->completeBootstrap(session, account, reservation, head));
    remotes->setSeedingReservation(route.routeID, std::nullopt);
  }
  ~PublishedAccount() { unsetenv("VASKMERE_CA_FILE"); }

  // Declared before remotes, which is built from its server and account, so that remotes is
  // destroyed first.
  pallimer::testing::AccountSyncBench bench;
  std::unique_ptr<pallimer::testing::AccountSyncRemotes> remotes;
  pallimer::AccountRoute route;
};

}  // namespace benchnotes
