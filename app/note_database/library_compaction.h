// When the open library is collected. The engine's store only appends: every save writes new chunks
// and leaves the ones they replace in the file, so a library grows with every edit. The engine's
// collection (vask_gc) writes a compacted copy beside the file, holding only what a branch, tag or
// open session still reaches, and renames it into place; a kill at any moment leaves the old file
// or the new one. It reads and rewrites the whole file, so it pays off only once the file has grown
// well past what the last collection left.
//
// The rule: collect when the file is at least kGrowthFactor times the size the last collection left
// and at least kMinimumGrowth bytes larger, and no larger than the moment allows (sizeLimit). What
// the last collection left counts only for the file it made (same device and inode): a file never
// collected, or replaced since (a restore, a copy), counts from nothing, so it is collected once it
// reaches kMinimumGrowth.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace pallimer {

// A library file's size and identity, as stat() gives them.
struct LibraryFileState {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const LibraryFileState&) const = default;
  bool isSameFile(const LibraryFileState& other) const { return device == other.device && inode == other.inode; }
  // Throws std::system_error when the file cannot be examined.
  static LibraryFileState of(const std::string& path);
};

struct LibraryCompactionRule {
  static constexpr std::uint64_t kGrowthFactor = 2;
  static constexpr std::uint64_t kMinimumGrowth = std::uint64_t{2} << 20;

  std::optional<LibraryFileState> lastCollected;  // what the last recorded collection left
  std::uint64_t sizeLimit = std::numeric_limits<std::uint64_t>::max();

  bool isDue(const LibraryFileState& file) const;
};

// The file before the moment's check and, when a collection ran, the file it left.
struct LibraryCompactionOutcome {
  LibraryFileState before;
  std::optional<LibraryFileState> after;
};

}  // namespace pallimer
