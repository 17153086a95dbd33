// The publication benchmarks' shared setting: a library of 10,000 notes seeded once per process,
// fresh library folders holding a copy of it as their local library, and the two local parts a
// publication is measured against, each timed alone: one snapshot copy and one store open of it.
#pragma once

#include <filesystem>
#include <string>


#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/note_database/note_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "file_url.h"
#include "platform/testing/await_blocking.h"
#include "ready_store.h"

namespace benchpublication {

inline constexpr int kNotes = 10000;

using bench::urlOf;

// The seeded library every iteration starts from, written into disk on the first call.
inline const std::string& seededLibrary(const DiskDir& disk) {
  static const std::string path = [&disk] {
    const std::string seeded = disk.file("seed.vaskmere");
    pallimer::NoteDatabase library(seeded);
    library.commitInitialContents(benchnotes::notes(kNotes), {}, "Seed").value();
    return seeded;
  }();
  return path;
}

// A library folder under folder holding a copy of the seeded library as its local library.
inline std::string freshLibrary(const DiskDir& disk, const std::string& folder) {
  std::filesystem::create_directories(folder + "/library");
  const std::string live = folder + "/library/notes.vaskmere";
  std::filesystem::copy_file(seededLibrary(disk), live);
  return live;
}

// Seconds of one local snapshot copy of live's history into copy.
inline double timedSnapshot(const std::string& live, const std::string& copy) {
  return bench::secondsOf(
      [&] { pallimer::AccountDatabaseCoordinator::snapshotLocalHistory(urlOf(live), urlOf(copy)); });
}

// Seconds of one store open of copy, by a store that had live open and let go of it.
inline double timedOpen(const std::string& live, const std::string& copy) {
  benchnotes::ReadyStore ready(live);
  platform::testing::awaitBlocking(ready.store->drain(false));
  return bench::secondsOf([&] { platform::testing::awaitBlocking(ready.store->reopen(urlOf(copy))); });
}

}  // namespace benchpublication
