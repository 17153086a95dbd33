// What a disk holds after a power loss, built from the events a run recorded. A file's data and size
// are safe once the file was synced, the folder's entries once the folder was synced. Whatever came
// after may have reached the disk whole, not at all, up to a write torn at 512-byte sectors, in any
// subset, or as sizes whose data never followed (the extension reads as zeros); entry changes that
// were not synced survive up to some point in their order, as a journaling file system keeps them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file_events.h"

namespace crash {

constexpr int64_t kSectorSize = 512;

// What happens to the file changes made since each file's last sync.
enum class FileFate {
  kKept,           // all of them reached the disk
  kLost,           // none did
  kTorn,           // those before one change, part of that change's sectors, none after
  kReordered,      // any subset of them, some torn
  kZeroExtension,  // every size change, and the data of only those before one change
};
inline constexpr FileFate kFileFates[] = {FileFate::kKept, FileFate::kLost, FileFate::kTorn, FileFate::kReordered,
                                          FileFate::kZeroExtension};

// What happens to the entry changes (creations, deletions, renames) made since the last folder sync.
enum class EntryFate {
  kKept,
  kLost,  // only those before one of them reached the disk
};

// One power loss: the fates and the seed that picks the changes, sectors and cut points they leave to
// chance, so that the same loss gives the same image.
struct PowerLoss {
  FileFate files;
  EntryFate entries;
  unsigned seed;
};

std::string describe(const PowerLoss& loss);

// The files of the folder after a power loss: entry name to content.
using Image = std::map<std::string, std::vector<uint8_t>>;

class DiskModel {
 public:
  // Takes the next event of the run; the event must outlive the model.
  void apply(const FileEvent& event);
  // Whether a power loss now can lose anything.
  bool hasUnsyncedChanges() const;
  bool hasUnsyncedEntryChanges() const { return !unsyncedEntryChanges_.empty(); }
  Image imageAfter(const PowerLoss& loss) const;

 private:
  struct File {
    std::vector<uint8_t> synced;
    std::vector<const FileEvent*> unsynced;  // writes and truncations
  };

  std::map<int, File> files_;
  std::map<std::string, int> syncedEntries_;
  std::map<std::string, int> entries_;
  std::vector<const FileEvent*> unsyncedEntryChanges_;
};

}  // namespace crash
