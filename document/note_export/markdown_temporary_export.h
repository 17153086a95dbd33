// The temporary folder of one exported Markdown file, deleted with the object, and the start-up
// sweep that deletes such folders left behind by earlier runs (a crash, a forced quit).
//
// Layout: <private temporary folder>/MarkdownShare/<UUID>/<file>. The share root lives in a folder
// only this user can enter (see privateTemporaryFolder), never directly in the shared /tmp, and the
// sweep removes nothing but folders named by a UUID, owned by this user and more than a day old;
// it never follows a symbolic link, neither while listing nor while removing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace document {

class MarkdownTemporaryExport {
 public:
  static constexpr std::string_view kShareFolderName = "MarkdownShare";
  static constexpr std::chrono::seconds kStaleAge{86'400};

  MarkdownTemporaryExport(std::filesystem::path directory, std::filesystem::path fileURL)
      : directory_(std::move(directory)), fileURL_(std::move(fileURL)) {}
  MarkdownTemporaryExport(const MarkdownTemporaryExport&) = delete;
  MarkdownTemporaryExport& operator=(const MarkdownTemporaryExport&) = delete;
  // Runs cleanup once; a failure is left for the next start-up sweep.
  ~MarkdownTemporaryExport();

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Removes the directory with everything inside, if anything is there; a symbolic link in its
  // place is removed itself, never followed.
  std::error_code cleanup() const;

  // Removes the UUID-named folders under <temporaryDirectory>/MarkdownShare modified more than a day
  // before `now`. No share root is no error; the first failure ends the sweep and is returned.
  static std::error_code sweepStale(const std::filesystem::path& temporaryDirectory,
                                    std::chrono::system_clock::time_point now);

 private:
  std::filesystem::path directory_;
  std::filesystem::path fileURL_;
};

// The per-user folder for temporary exports: $XDG_RUNTIME_DIR when it is set to a folder of this
// user that nobody else may enter, else <systemTemporary>/pallimer-<uid>, created with mode 0700 and
// used only when it is a real folder of this user with that mode.
std::optional<std::filesystem::path> privateTemporaryFolder(const char* runtimeDirectory,
                                                            const std::filesystem::path& systemTemporary);

}  // namespace document
