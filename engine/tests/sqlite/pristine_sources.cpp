/*
 * Runs the splitting tool from a static initializer on first use, gives later callers the same
 * folder, and deletes it through a gtest environment once the tests are over.
 */
#include "pristine_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {
// Whether this process split the amalgamation: only then is there a folder to remove.
bool pristineSourcesSplit = false;
}  // namespace

const std::filesystem::path& pristineSourceDir() {
  static const std::filesystem::path dir = [] {
    pristineSourcesSplit = true;
    const auto path = std::filesystem::temp_directory_path() / ("sqlite-split-" + std::to_string(::getpid()));
    // A folder left behind by an earlier process with the same pid would mix its files into this
    // split.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    const std::string command = std::string(SQLITE_SOURCE_TOOL) + " split " + AMALGAMATION_PATH + " " + path.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }();
  return dir;
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

struct RemovePristineSources : ::testing::Environment {
  void TearDown() override {
    // Without the flag, asking for the folder here would run the split just to delete its result.
    if (pristineSourcesSplit) std::filesystem::remove_all(pristineSourceDir());
  }
};
const auto* const removePristineSources = ::testing::AddGlobalTestEnvironment(new RemovePristineSources);

}  // namespace
