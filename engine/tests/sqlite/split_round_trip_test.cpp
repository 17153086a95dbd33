// Splitting the amalgamation loses and reorders nothing: inlining every `#include "X"` of a split
// file again gives back the amalgamation's lines, minus its file banners. The tool runs here into
// a scratch folder, so the check holds whatever patches the build applies afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pristine_sources.h"

namespace {

// The amalgamation's file banners; os_unix.c has a comment that starts the same way and is code.
bool isBanner(const std::string& line) {
  static const std::regex banner(
      R"(^/\*{14} (Begin file \S+|End of \S+|Include \S+ in the middle of \S+|Continuing where we left off in \S+) \*+/$)");
  return line.rfind("/************** ", 0) == 0 && std::regex_match(line, banner);
}

std::filesystem::path splitFile(const std::string& name) { return pristineSourceDir() / name; }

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
