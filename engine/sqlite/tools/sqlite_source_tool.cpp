// Build-time tool for the SQLite sources.
//
//   sqlite_source_tool split <sqlite3.c> <out-dir>
//     Splits the amalgamation back into the files it was made of. The amalgamation marks each
//     file with banner lines:
//       /************** Begin file NAME *****...*/
//       /************** End of NAME ********...*/
//       /************** Include NAME in the middle of PARENT ****/
//       /************** Continuing where we left off in PARENT **/
//     Every file is written to <out-dir>/NAME with an `#include "NAME"` line where a nested file
//     began, and <out-dir>/vaskmere_sqlite3.c includes the top-level files in amalgamation order,
//     keeping the few lines that stand outside any file. Compiling that file compiles the same
//     lines, in the same order, as the amalgamation.
//
//   sqlite_source_tool stock-renames <sqlite3.c> <out.h>
//     Writes `#define sqlite3_x stock_sqlite3_x` for every public name of the amalgamation, so the
//     unpatched reference library can be linked into the same program as ours.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kTranslationUnitName = "vaskmere_sqlite3.c";
constexpr const char* kBannerPrefix = "/************** ";

bool readLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return true;
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  return static_cast<bool>(out);
}

int fail(const std::string& message) {
  std::cerr << "sqlite_source_tool: " << message << '\n';
  return 1;
}

int split(const std::string& amalgamationPath, const std::string& outDir) {
  std::vector<std::string> lines;
  if (!readLines(amalgamationPath, lines)) return fail("cannot read " + amalgamationPath);

  // Exactly fourteen stars and a space: the amalgamation's own closing banner has more stars and
  // the banners inside sqlite3.h fewer, and both must stay ordinary lines.
  static const std::regex begin(R"(^/\*{14} Begin file (\S+) \*+/$)");
  static const std::regex end(R"(^/\*{14} End of (\S+) \*+/$)");
  static const std::regex include(R"(^/\*{14} Include (\S+) in the middle of (\S+) \*+/$)");
  static const std::regex resume(R"(^/\*{14} Continuing where we left off in (\S+) \*+/$)");

  std::map<std::string, std::vector<std::string>> files;
  std::vector<std::string> unit;
  std::vector<std::string> open;
  std::string pendingInclude;

  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = amalgamationPath + ":" + std::to_string(n + 1) + ": ";
    std::smatch m;
    if (line.rfind(kBannerPrefix, 0) != 0) {
      (open.empty() ? unit : files[open.back()]).push_back(line);
    } else if (std::regex_match(line, m, begin)) {
      const std::string name = m[1];
      if (files.count(name)) return fail(where + name + " begins a second time");
      if (open.empty()) {
        unit.push_back("#include \"" + name + "\"");
      } else if (pendingInclude != name) {
        return fail(where + name + " begins inside " + open.back() + " without an Include banner");
      }
      pendingInclude.clear();
      files[name];
      open.push_back(name);
    } else if (std::regex_match(line, m, end)) {
      if (open.empty() || open.back() != m[1].str()) return fail(where + "unexpected end of " + m[1].str());
      open.pop_back();
    } else if (std::regex_match(line, m, include)) {
      if (open.empty() || open.back() != m[2].str()) return fail(where + "include outside " + m[2].str());
      files[open.back()].push_back("#include \"" + m[1].str() + "\"");
      pendingInclude = m[1];
    } else if (std::regex_match(line, m, resume)) {
      if (open.empty() || open.back() != m[1].str()) return fail(where + "resuming " + m[1].str() + " out of order");
    } else if (open.empty()) {
      unit.push_back(line);
    } else {
      files[open.back()].push_back(line);
    }
  }
  if (!open.empty()) return fail(open.back() + " never ends");

  for (const auto& [name, body] : files) {
    if (!writeLines(outDir + "/" + name, body)) return fail("cannot write " + outDir + "/" + name);
  }
  if (!writeLines(outDir + "/" + kTranslationUnitName, unit)) return fail("cannot write the translation unit");
  return 0;
}

int stockRenames(const std::string& amalgamationPath, const std::string& outPath) {
  std::vector<std::string> lines;
  if (!readLines(amalgamationPath, lines)) return fail("cannot read " + amalgamationPath);

  static const std::regex identifier(R"(\bsqlite3_[A-Za-z0-9_]+\b)");
  // Macros of the same names (sqlite3ext.h, omitted features) sit in blocks this build leaves out,
  // so every name is renamed; a clash would show as a redefinition when the reference builds.
  std::set<std::string> names;
  for (const auto& line : lines) {
    if (line.find("SQLITE_API") == std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), identifier), last; it != last; ++it) names.insert(it->str());
  }

  std::ostringstream out;
  out << "/* Generated by sqlite_source_tool: public names of the reference SQLite library. */\n";
  for (const auto& name : names) {
    out << "#define " << name << " stock_" << name << '\n';
  }
  std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
  file << out.str();
  return file ? 0 : fail("cannot write " + outPath);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "split") return split(args[1], args[2]);
  if (args.size() == 3 && args[0] == "stock-renames") return stockRenames(args[1], args[2]);
  std::cerr << "usage: sqlite_source_tool split <sqlite3.c> <out-dir>\n"
               "       sqlite_source_tool stock-renames <sqlite3.c> <out.h>\n";
  return 2;
}
