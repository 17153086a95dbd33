/*
 * Replays recorded events into a picture of what is on the disk and what is still at risk, and
 * draws from it the folder a power loss would leave. The apply method files each event as an
 * unsynced change of one file or of the folder's entries, and a sync folds those changes into the
 * synced state. The imageAfter method starts from the synced state, first decides which entry
 * changes survive, then rebuilds each named file through contentAfter. All chance comes from one
 * generator seeded by the loss, so the order of the draws is part of what makes an image
 * repeatable.
 */
#include "disk_model.h"

#include <algorithm>
#include <random>

namespace crash {
namespace {

// What of one unsynced change reaches the disk.
struct Survival {
  bool data = false;  // its bytes (of a truncation: the cut)
  bool size = false;  // the file size it set
  bool torn = false;  // of its bytes, only some sectors
};

// Decides the fate of all changes of one file before any content is built. The cut is an index
// from 0 to count - 1, so under kTorn and kZeroExtension at least one change is always hit; with
// count 0 the modulo must be skipped. With three changes and a cut of 1, kTorn keeps change 0,
// tears change 1 and loses change 2.
std::vector<Survival> survivalOf(size_t count, FileFate fate, std::mt19937& random) {
  const auto oneIn = [&random](unsigned n) { return random() % n == 0; };
  const size_t cut = count == 0 ? 0 : random() % count;
  std::vector<Survival> survival(count);
  for (size_t i = 0; i < count; ++i) {
    Survival& change = survival[i];
    switch (fate) {
      case FileFate::kKept:
        change = {true, true, false};
        break;
      case FileFate::kLost:
        break;
      case FileFate::kTorn:
        if (i < cut) change = {true, true, false};
        // The size a torn write sets may arrive or not, independently of its sectors.
        if (i == cut) change = {true, oneIn(2), true};
        break;
      case FileFate::kReordered:
        change.data = oneIn(2);
        change.size = change.data;
        change.torn = change.data && oneIn(4);
        break;
      case FileFate::kZeroExtension:
        change = {i < cut, true, false};
        break;
    }
  }
  return survival;
}

// Copies the write's bytes sector by sector; a torn write leaves each sector to a coin.
void writeSectors(std::vector<uint8_t>& content, const FileEvent& write, bool torn, std::mt19937& random) {
  // A write at offset 100 of 1200 bytes ends at 1300 and is copied in the pieces 100 to 512, 512
  // to 1024 and 1024 to 1300, since sectors are counted from the start of the file and not of the
  // write.
  const auto end = static_cast<int64_t>(write.offset + write.bytes.size());
  for (int64_t at = write.offset; at < end;) {
    const int64_t sectorEnd = std::min(end, (at / kSectorSize + 1) * kSectorSize);
    if (!torn || random() % 2 == 0) {
      // Grows only for a sector that survives; a gap left by lost sectors before it is filled with
      // zeros.
      if (static_cast<int64_t>(content.size()) < sectorEnd) content.resize(static_cast<size_t>(sectorEnd));
      std::copy(write.bytes.begin() + (at - write.offset), write.bytes.begin() + (sectorEnd - write.offset),
                content.begin() + at);
    }
    at = sectorEnd;
  }
}

// The file's content after its unsynced changes met the fate. Data written beyond the size that
// reached the disk is not part of the file; a size beyond the data that did reads as zeros.
std::vector<uint8_t> contentAfter(const std::vector<uint8_t>& synced, const std::vector<const FileEvent*>& unsynced,
                                  FileFate fate, std::mt19937& random) {
  std::vector<uint8_t> content = synced;
  // The size is tracked apart from the content, because data and size can survive separately. For
  // 600 synced bytes and a torn write of 300 at 600 whose size is lost, content may grow to 900
  // while size stays 600, and the last resize cuts it back.
  size_t size = content.size();
  const std::vector<Survival> survival = survivalOf(unsynced.size(), fate, random);
  for (size_t i = 0; i < unsynced.size(); ++i) {
    const FileEvent& change = *unsynced[i];
    if (change.kind == EventKind::kTruncate) {
      if (!survival[i].size) continue;
      size = static_cast<size_t>(change.offset);
      content.resize(size);  // what grows back later grows as zeros
      continue;
    }
    if (survival[i].data) writeSectors(content, change, survival[i].torn, random);
    // A write inside the file must not shrink it, hence the maximum.
    if (survival[i].size) size = std::max(size, static_cast<size_t>(change.offset) + change.bytes.size());
  }
  content.resize(size);
  return content;
}

void applyEntryChange(std::map<std::string, int>& entries, const FileEvent& change) {
  switch (change.kind) {
    case EventKind::kCreate:
      entries[change.name] = change.file;
      break;
    case EventKind::kDelete:
      entries.erase(change.name);
      break;
    case EventKind::kRename:
      // A rename whose source is absent changes nothing. The number is copied out before the
      // erase, which invalidates the iterator, and the assignment replaces whatever file the
      // target named.
      if (const auto source = entries.find(change.name); source != entries.end()) {
        const int file = source->second;
        entries.erase(source);
        entries[change.target] = file;
      }
      break;
    default:
      break;
  }
}

const char* nameOf(FileFate fate) {
  switch (fate) {
    case FileFate::kKept: return "kept";
    case FileFate::kLost: return "lost";
    case FileFate::kTorn: return "torn";
    case FileFate::kReordered: return "reordered";
    case FileFate::kZeroExtension: return "zero-extended";
  }
  return "?";
}

}  // namespace

std::string describe(const PowerLoss& loss) {
  return std::string("file changes ") + nameOf(loss.files) + ", entry changes " +
         (loss.entries == EntryFate::kKept ? "kept" : "lost") + ", seed " + std::to_string(loss.seed);
}

// Keeps pointers to the events, not copies. A deleted file stays in files_, because the deletion
// may itself be lost and the synced entries may still name it.
void DiskModel::apply(const FileEvent& event) {
  switch (event.kind) {
    case EventKind::kCreate:
      // Makes the empty file known even if nothing is ever written to it; imageAfter looks it up
      // with at(), which throws for an unknown number.
      files_[event.file];
      [[fallthrough]];
    case EventKind::kDelete:
    case EventKind::kRename:
      applyEntryChange(entries_, event);
      unsyncedEntryChanges_.push_back(&event);
      break;
    case EventKind::kWrite:
    case EventKind::kTruncate:
      files_[event.file].unsynced.push_back(&event);
      break;
    case EventKind::kSync: {
      File& file = files_[event.file];
      // Under kKept the draws change nothing in the result, so the seed does not matter.
      std::mt19937 unused;
      file.synced = contentAfter(file.synced, file.unsynced, FileFate::kKept, unused);
      file.unsynced.clear();
      break;
    }
    case EventKind::kDirectorySync:
      syncedEntries_ = entries_;
      unsyncedEntryChanges_.clear();
      break;
  }
}

bool DiskModel::hasUnsyncedChanges() const {
  return !unsyncedEntryChanges_.empty() ||
         std::any_of(files_.begin(), files_.end(), [](const auto& file) { return !file.second.unsynced.empty(); });
}

Image DiskModel::imageAfter(const PowerLoss& loss) const {
  std::mt19937 random(loss.seed);
  std::map<std::string, int> entries = syncedEntries_;
  size_t kept = unsyncedEntryChanges_.size();
  // Leaves 0 to kept - 1 changes, so at least the last one is lost: of two changes, none or the
  // first survives.
  if (loss.entries == EntryFate::kLost && kept > 0) kept = random() % kept;
  for (size_t i = 0; i < kept; ++i) applyEntryChange(entries, *unsyncedEntryChanges_[i]);
  Image image;
  // The map's name order fixes the order in which files draw from the generator. Each file meets
  // the same kind of fate, but with draws of its own.
  for (const auto& [name, number] : entries) {
    const File& file = files_.at(number);
    image[name] = contentAfter(file.synced, file.unsynced, loss.files, random);
  }
  return image;
}

}  // namespace crash
