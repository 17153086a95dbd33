// The compaction rule, the file state it reads, and the collection of the open library.
#include "app/note_database/library_compaction.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/note_database/note_database.h"

namespace pallimer {

LibraryFileState LibraryFileState::of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), path);
  return {static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

// After a collection that left 10 MiB, the file is due at 20 MiB. After one that left 1.5 MiB, 3
// MiB is double but only 1.5 MiB more, so it is due at 3.5 MiB.
bool LibraryCompactionRule::isDue(const LibraryFileState& file) const {
  if (file.size > sizeLimit) return false;
  const std::uint64_t baseline = lastCollected && lastCollected->isSameFile(file) ? lastCollected->size : 0;
  // The factor test comes first so that the unsigned subtraction cannot wrap when the file is
  // smaller than the baseline.
  return file.size >= kGrowthFactor * baseline && file.size - baseline >= kMinimumGrowth;
}

void NoteDatabase::collectGarbage() { db_->query("SELECT vask_gc()"); }

}  // namespace pallimer
