// Splitting the amalgamation loses and reorders nothing: inlining every `#include "X"` of a split
// file again gives back the amalgamation's lines, minus its file banners. The tool runs here into
// a scratch folder, so the check holds whatever patches the build applies afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The amalgamation's file banners; os_unix.c has a comment that starts the same way and is code.
bool isBanner(const std::string& line) {
  static const std::regex banner(
      R"(^/\*{14} (Begin file \S+|End of \S+|Include \S+ in the middle of \S+|Continuing where we left off in \S+) \*+/$)");
  return line.rfind("/************** ", 0) == 0 && std::regex_match(line, banner);
}

const std::filesystem::path& splitDir() {
  static const std::filesystem::path dir = [] {
    const auto path = std::filesystem::temp_directory_path() / ("sqlite-split-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    const std::string command = std::string(SQLITE_SOURCE_TOOL) + " split " + AMALGAMATION_PATH + " " + path.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }();
  return dir;
}

std::filesystem::path splitFile(const std::string& name) { return splitDir() / name; }

struct RemoveSplitDir : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(splitDir()); }
};
const auto* const removeSplitDir = ::testing::AddGlobalTestEnvironment(new RemoveSplitDir);

// Expands only the includes the splitter wrote: ones naming a split file. Original #include lines
// of SQLite (system headers, or headers already inlined and commented out) are kept as they are.
void expand(const std::filesystem::path& file, std::vector<std::string>& out) {
  for (const auto& line : linesOf(file)) {
    if (line.rfind("#include \"", 0) == 0 && line.back() == '"') {
      const auto target = splitFile(line.substr(10, line.size() - 11));
      if (std::filesystem::exists(target)) {
        expand(target, out);
        continue;
      }
    }
    out.push_back(line);
  }
}

TEST(SplitRoundTrip, InliningTheSplitFilesGivesBackTheAmalgamation) {
  std::vector<std::string> original;
  for (const auto& line : linesOf(AMALGAMATION_PATH)) {
    if (!isBanner(line)) original.push_back(line);
  }
  std::vector<std::string> rebuilt;
  expand(splitFile("vaskmere_sqlite3.c"), rebuilt);
  for (size_t i = 0; i < std::min(original.size(), rebuilt.size()); ++i) ASSERT_EQ(rebuilt[i], original[i]) << "line " << i;
  EXPECT_EQ(rebuilt.size(), original.size());
}

TEST(SplitRoundTrip, WritesTheKnownSourceFiles) {
  for (const char* name : {"sqliteInt.h", "btreeInt.h", "vdbeInt.h", "btree.c", "pager.c", "vdbe.c", "select.c", "opcodes.h", "opcodes.c", "fts5.c", "json.c"}) {
    EXPECT_TRUE(std::filesystem::exists(splitFile(name))) << name;
  }
}

}  // namespace
