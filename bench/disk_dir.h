// A temporary folder on the disk that holds TMPDIR, not in memory, so syncs cost what they cost for a
// user's library. Removed with everything in it by the destructor.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

class DiskDir {
 public:
  explicit DiskDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~DiskDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DiskDir(const DiskDir&) = delete;
  DiskDir& operator=(const DiskDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
