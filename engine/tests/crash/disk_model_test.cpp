// The images a power loss leaves, from events made by hand: what a sync protects, and what each fate
// does to the changes it did not protect.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "disk_model.h"

namespace {

using crash::DiskModel;
using crash::EntryFate;
using crash::EventKind;
using crash::FileEvent;
using crash::FileFate;
using crash::Image;
using crash::PowerLoss;
using Bytes = std::vector<uint8_t>;

// Enough draws for the random fates to show each outcome the tests look for; the seeds are fixed,
// so a run repeats exactly.
constexpr int kSeeds = 64;

// A model fed with events that outlive it.
class Disk {
 public:
  // The model keeps a pointer to each event, and a deque does not move its elements when it grows
  // at the end, as a vector could.
  void add(FileEvent event) { model_.apply(events_.emplace_back(std::move(event))); }
  void create(int file, const std::string& name) { add({.kind = EventKind::kCreate, .file = file, .name = name}); }
  void write(int file, int64_t offset, Bytes bytes) {
    add({.kind = EventKind::kWrite, .file = file, .offset = offset, .bytes = std::move(bytes)});
  }
  void sync(int file) { add({.kind = EventKind::kSync, .file = file}); }
  void syncFolder() { add({.kind = EventKind::kDirectorySync}); }
  // File 0, "db", with the content, all of it synced.
  void syncedFile(Bytes content) {
    create(0, "db");
    syncFolder();
    write(0, 0, std::move(content));
    sync(0);
  }
  // The default seed serves the cases whose outcome does not depend on chance.
  Image after(FileFate files, EntryFate entries = EntryFate::kKept, unsigned seed = 1) const {
    return model_.imageAfter(PowerLoss{files, entries, seed});
  }

 private:
  std::deque<FileEvent> events_;
  DiskModel model_;
};

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only fates with a single possible outcome are listed here; the torn and reordered ones depend on
// the seed and have tests of their own.
TEST(DiskModel, SyncedChangesSurviveAndUnsyncedOnesMeetTheirFate) {
  Disk disk;
  disk.syncedFile(filled(600, 1));
  disk.write(0, 600, filled(300, 2));
  const struct {
    FileFate fate;
    Bytes content;
  } cases[] = {
      {FileFate::kKept, joined(filled(600, 1), filled(300, 2))},
      {FileFate::kLost, filled(600, 1)},
      // The only change is the one the cut falls on: its size arrives, its data does not.
      {FileFate::kZeroExtension, joined(filled(600, 1), filled(300, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fate));
    EXPECT_EQ(disk.after(c.fate), (Image{{"db", c.content}}));
  }
}

TEST(DiskModel, ATornWriteKeepsWholeSectorsOfItOnly) {
  Disk disk;
  disk.syncedFile(filled(2048, 1));
  disk.write(0, 100, filled(1200, 2));  // parts of three sectors: [100, 512), [512, 1024), [1024, 1300)
  bool mixed = false;
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    const Bytes content = disk.after(FileFate::kTorn, EntryFate::kKept, seed).at("db");
    // The write ends at 1300, inside the synced 2048 bytes, so the size stays the same whether or
    // not the write's own size survives.
    ASSERT_EQ(content.size(), 2048u);
    int written = 0;
    // Each piece must be all old (1) or all new (2), judged by its first byte.
    for (const auto& [begin, end] : {std::pair{100, 512}, std::pair{512, 1024}, std::pair{1024, 1300}}) {
      const uint8_t first = content[static_cast<size_t>(begin)];
      for (int at = begin; at < end; ++at) ASSERT_EQ(content[static_cast<size_t>(at)], first) << at;
      written += first == 2;
    }
    // The bytes just outside the write share sectors with it but must keep their old value.
    EXPECT_EQ(content[99], 1);
    EXPECT_EQ(content[1300], 1);
    // At least one seed has to leave one or two of the three pieces written, or the test would
    // pass with writes that are never really torn.
    mixed = mixed || (written > 0 && written < 3);
  }
  EXPECT_TRUE(mixed);
}

TEST(DiskModel, ReorderedWritesCanArriveWithoutTheOnesBeforeThem) {
  Disk disk;
  disk.syncedFile({});
  disk.write(0, 0, filled(512, 1));
  disk.write(0, 512, filled(512, 2));
  bool laterAlone = false;
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    // The second write arrives whole while the first is lost: its size makes the file 1024 bytes
    // long, and the first 512 read as zeros.
    laterAlone = laterAlone || disk.after(FileFate::kReordered, EntryFate::kKept, seed).at("db") ==
                                   joined(filled(512, 0), filled(512, 2));
  }
  EXPECT_TRUE(laterAlone);
}

// The data of file 1 is synced, but its creation and the rename are not. Losing entry changes
// keeps none or only the creation, so the old "db" stands alone or beside "db-new", and the rename
// is never among the survivors. The set of images over all seeds must hold exactly these two.
TEST(DiskModel, EntryChangesLastOnlyOnceTheFolderIsSynced) {
  Disk disk;
  disk.syncedFile(filled(10, 1));
  disk.create(1, "db-new");
  disk.write(1, 0, filled(10, 2));
  disk.sync(1);
  disk.add({.kind = EventKind::kRename, .file = 1, .name = "db-new", .target = "db"});
  const Image renamed{{"db", filled(10, 2)}};
  std::set<Image> images;
  for (unsigned seed = 0; seed < kSeeds; ++seed) images.insert(disk.after(FileFate::kKept, EntryFate::kLost, seed));
  EXPECT_EQ(images, (std::set<Image>{{{"db", filled(10, 1)}}, {{"db", filled(10, 1)}, {"db-new", filled(10, 2)}}}));
  EXPECT_EQ(disk.after(FileFate::kKept), renamed);

  disk.syncFolder();
  // After the folder sync even the harshest fates find nothing left to lose.
  EXPECT_EQ(disk.after(FileFate::kLost, EntryFate::kLost), renamed);
}

}  // namespace
