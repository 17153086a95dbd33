// Build-time tool: the mechanical renames that put SQLite's own btree and pager behind the
// engine's operation tables.
//
//   sqlite_rename_tool <split-dir> <out-dir>
//
// Reads the split SQLite sources and writes renamed copies of the files below to <out-dir>;
// make_rename_patches.cmake stores `diff -u` of each pair as patches/<file>.patch. Review these
// rules, not the patches.
//
// After the renames:
//   - the stock btree is `OrigBtree` / `OrigBtCursor` and its functions are `orig_sqlite3Btree…`
//     (`origBtreeOpen` for the open), so the stock names `Btree`, `BtCursor` and
//     `sqlite3Btree…` are free for the engine's handle types and dispatchers;
//   - the stock pager's functions are `orig_sqlite3Pager…`; the stock names dispatch in engine
//     code between the stock pager and the engine's pager shim;
//   - stock btree and backup code, which only ever hold stock objects, call the orig_ functions
//     directly; where they read a connection's database handle (`db->aDb[i].pBt`) they ask
//     `vaskmereStockBtree()` for the stock btree inside it (NULL for any other kind);
//   - btree.h and pager.h declare each orig_ function next to its stock declaration.

#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "line_files.h"

namespace {

using Lines = std::vector<std::string>;

// Connection-level functions of btmutex.c that walk every database of a connection; they keep
// their stock names and reach the stock btrees through vaskmereStockBtree().
bool keepsStockName(const std::string& name) {
  return name == "sqlite3BtreeEnterAll" || name == "sqlite3BtreeLeaveAll" || name == "sqlite3BtreeHoldsAllMutexes";
}

std::string origName(const std::string& name) {
  if (name == "sqlite3BtreeOpen") return "origBtreeOpen";
  return "orig_" + name;
}

std::string replaceAll(const std::string& text, const std::regex& pattern, std::string (*rewrite)(const std::smatch&)) {
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += rewrite(*it);
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string renameTypes(const std::string& line) {
  static const std::regex type(R"(\b(Btree|BtCursor)\b)");
  return std::regex_replace(line, type, "Orig$1");
}

std::string renameBtreeFunctions(const std::string& line) {
  static const std::regex name(R"(\bsqlite3Btree\w+)");
  return replaceAll(line, name, [](const std::smatch& m) {
    return keepsStockName(m[0]) ? m[0].str() : origName(m[0]);
  });
}

std::string renamePagerFunctions(const std::string& line) {
  static const std::regex name(R"(\bsqlite3Pager\w+)");
  return std::regex_replace(line, name, "orig_$&");
}

// Reads (never writes) of a connection's btree handle inside stock code; comments stay as they are.
std::string unwrapDatabaseHandles(const std::string& line) {
  if (line.rfind("**", 0) == 0) return line;
  static const std::regex handle(R"(\b(\w+(?:->|\.)aDb\[[^\]]*\]\.pBt|pDb->pBt)\b(?!\s*=[^=]))");
  return std::regex_replace(line, handle, "vaskmereStockBtree($1)");
}

// Stock btree code: btreeInt.h, btmutex.c, btree.c, backup.c.
Lines renameStockBtreeCode(const Lines& in) {
  Lines out;
  for (const auto& line : in) {
    out.push_back(renamePagerFunctions(unwrapDatabaseHandles(renameBtreeFunctions(renameTypes(line)))));
  }
  return out;
}

Lines renamePagerCode(const Lines& in) {
  Lines out;
  for (const auto& line : in) out.push_back(renamePagerFunctions(line));
  return out;
}

// A header keeps every stock declaration and gains its orig_ twin right after it. A declaration
// is an SQLITE_PRIVATE line naming the function, up to its ';', or a one-line #define of it.
Lines declareOrigTwins(const Lines& in, const std::regex& declaresName, std::string (*twin)(const std::string&)) {
  static const std::regex macro(R"(^#\s*define\s)");
  Lines out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!std::regex_search(in[i], declaresName)) {
      out.push_back(in[i]);
      continue;
    }
    size_t last = i;
    if (!std::regex_search(in[i], macro)) {
      while (last < in.size() && in[last].find(';') == std::string::npos) ++last;
    }
    Lines twins;
    bool renamed = false;
    for (size_t j = i; j <= last && j < in.size(); ++j) {
      out.push_back(in[j]);
      twins.push_back(twin(in[j]));
      renamed = renamed || twins.back() != in[j];
    }
    if (renamed) out.insert(out.end(), twins.begin(), twins.end());
    i = last;
  }
  return out;
}

Lines renameBtreeHeader(const Lines& in) {
  static const std::regex declares(R"(^(SQLITE_PRIVATE\b.*|#\s*define\s+)\bsqlite3Btree\w+\s*\()");
  Lines out = declareOrigTwins(in, declares, [](const std::string& line) {
    return renameBtreeFunctions(renameTypes(line));
  });
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == "typedef struct BtCursor BtCursor;") {
      out.insert(out.begin() + static_cast<long>(i) + 1,
                 {"typedef struct OrigBtree OrigBtree;", "typedef struct OrigBtCursor OrigBtCursor;"});
      break;
    }
  }
  return out;
}

Lines renamePagerHeader(const Lines& in) {
  static const std::regex declares(R"(^(SQLITE_PRIVATE\b.*|#\s*define\s+)\bsqlite3Pager\w+\s*\()");
  return declareOrigTwins(in, declares, renamePagerFunctions);
}

struct FileRule {
  const char* name;
  Lines (*rename)(const Lines&);
};

constexpr FileRule kRules[] = {
    {"btree.h", renameBtreeHeader},       {"btreeInt.h", renameStockBtreeCode}, {"btmutex.c", renameStockBtreeCode},
    {"btree.c", renameStockBtreeCode},    {"backup.c", renameStockBtreeCode},   {"pager.h", renamePagerHeader},
    {"pager.c", renamePagerCode},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sqlite_rename_tool <split-dir> <out-dir>\n";
    return 2;
  }
  const std::string splitDir = argv[1];
  const std::string outDir = argv[2];
  for (const auto& rule : kRules) {
    Lines lines;
    if (!readLines(splitDir + "/" + rule.name, lines)) {
      std::cerr << "sqlite_rename_tool: cannot read " << splitDir << "/" << rule.name << '\n';
      return 1;
    }
    if (!writeLines(outDir + "/" + rule.name, rule.rename(lines))) {
      std::cerr << "sqlite_rename_tool: cannot write " << outDir << "/" << rule.name << '\n';
      return 1;
    }
  }
  return 0;
}
