// Build-time tool: SQLite's opcode tables from the virtual machine's source.
//
//   sqlite_opcode_tool <vdbe.c> <parse.h> <opcodes.h> <opcodes.c>
//
// Reads every `case OP_Name:` of vdbe.c (at the start of a line) with the properties in the
// comment after it, and each opcode's "Synopsis:" line, and writes the opcode numbers, the
// property table and the name table. The numbering keeps the rules SQLite's own generator keeps
// and vdbe.c relies on:
//   1. an opcode marked "same as TK_X" takes the parser's value of TK_X, and one marked
//      "number N" takes N (the engine's own opcodes keep fixed numbers whatever SQLite adds);
//   2. the opcodes resolveP2Values() handles come first, from 0, so its switch stays small;
//   3. then every jump opcode, so all jumps sit below SQLITE_MX_JUMP_OPCODE;
//   4. then the remaining opcodes marked "group", each run of them on consecutive numbers
//      (vdbe.c asserts, e.g., OP_SeekLE==OP_SeekLT+1); a group of jumps is kept together in 3;
//   5. then the rest, in order of appearance, with OP_Noop, OP_Explain and OP_Abortable last.
// Numbers taken by rule 1 are skipped by the others. Properties: jump, jump0 (a jump whose P2
// may be zero), in1, in2, in3, out2, out3, ncycle.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "line_files.h"

namespace {

constexpr int kFlagJump = 0x01;
constexpr int kFlagIn1 = 0x02;
constexpr int kFlagIn2 = 0x04;
constexpr int kFlagIn3 = 0x08;
constexpr int kFlagOut2 = 0x10;
constexpr int kFlagOut3 = 0x20;
constexpr int kFlagNcycle = 0x40;
constexpr int kFlagJump0 = 0x80;
constexpr int kFlagsPerLine = 8;

// The opcodes resolveP2Values() switches on.
const std::set<std::string> kResolveP2Opcodes = {"OP_Transaction", "OP_AutoCommit", "OP_Savepoint",
                                                 "OP_Checkpoint",  "OP_Vacuum",     "OP_JournalMode",
                                                 "OP_VUpdate",     "OP_VFilter",    "OP_Init"};
// No `case` of their own (or only in debug builds); numbered last.
const std::vector<std::string> kTrailingOpcodes = {"OP_Noop", "OP_Explain", "OP_Abortable"};

struct Opcode {
  std::string name;  // OP_Name
  int flags = 0;
  bool group = false;
  std::string sameAs;  // TK_X, or empty
  int pinned = -1;     // "number N", or -1
  int number = -1;
};

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

Opcode parseCase(const std::string& name, const std::string& line) {
  Opcode op;
  op.name = name;
  static const std::regex comment(R"(/\*(.*)\*/)");
  static const std::regex sameAs(R"(same\s+as\s+(TK_\w+))");
  std::smatch m;
  if (!std::regex_search(line, m, comment)) return op;
  std::string properties = m[1];
  if (std::regex_search(properties, m, sameAs)) {
    op.sameAs = m[1];
    properties = m.prefix().str() + m.suffix().str();
  }
  static const std::regex pinned(R"(number\s+(\d+))");
  if (std::regex_search(properties, m, pinned)) {
    op.pinned = std::stoi(m[1]);
    properties = m.prefix().str() + m.suffix().str();
  }
  static const std::map<std::string, int> kFlags = {{"jump", kFlagJump},   {"jump0", kFlagJump | kFlagJump0},
                                                    {"in1", kFlagIn1},     {"in2", kFlagIn2},
                                                    {"in3", kFlagIn3},     {"out2", kFlagOut2},
                                                    {"out3", kFlagOut3},   {"ncycle", kFlagNcycle}};
  static const std::regex word(R"([A-Za-z0-9_]+)");
  for (std::sregex_iterator it(properties.begin(), properties.end(), word), end; it != end; ++it) {
    const auto flag = kFlags.find(it->str());
    if (flag != kFlags.end()) op.flags |= flag->second;
    if (it->str() == "group") op.group = true;
  }
  return op;
}

class Numbering {
 public:
  explicit Numbering(std::vector<Opcode>& ops) : ops_(ops) {}

  bool take(Opcode& op, int number) {
    if (used_.count(number)) return false;
    op.number = number;
    used_.insert(number);
    return true;
  }

  void next(Opcode& op) {
    do ++counter_;
    while (used_.count(counter_));
    take(op, counter_);
  }

  // Gives the run of group opcodes that starts at ops_[i] consecutive free numbers above the
  // counter; returns the index after the run.
  size_t nextGroup(size_t i) {
    size_t end = i;
    while (end < ops_.size() && ops_[end].group && ops_[end].number < 0) ++end;
    int start = counter_ + 1;
    auto freeRun = [&](int from) {
      for (size_t k = 0; k < end - i; ++k) {
        if (used_.count(from + static_cast<int>(k))) return false;
      }
      return true;
    };
    while (!freeRun(start)) ++start;
    for (size_t k = i; k < end; ++k) take(ops_[k], start + static_cast<int>(k - i));
    counter_ = std::max(counter_, start + static_cast<int>(end - i) - 1);
    return end;
  }

  template <typename Wanted>
  void assignInOrder(Wanted wanted) {
    for (size_t i = 0; i < ops_.size();) {
      if (ops_[i].number >= 0 || !wanted(ops_[i])) {
        ++i;
      } else if (ops_[i].group) {
        i = nextGroup(i);
      } else {
        next(ops_[i++]);
      }
    }
  }

 private:
  std::vector<Opcode>& ops_;
  std::set<int> used_;
  int counter_ = -1;
};

std::string padded(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

std::string headerComment(const Opcode& op, const std::string& synopsis) {
  std::vector<std::string> parts;
  if (op.flags & kFlagJump0) {
    parts.push_back("jump0");
  } else if (op.flags & kFlagJump) {
    parts.push_back("jump");
  }
  if (!op.sameAs.empty()) parts.push_back("same as " + op.sameAs);
  if (!synopsis.empty()) parts.push_back("synopsis: " + synopsis);
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

constexpr const char* kFlagLegend =
    "/* Properties such as \"out2\" or \"jump\" that are specified in\n"
    "** comments following the \"case\" for each opcode in the vdbe.c\n"
    "** are encoded into bitvectors as follows:\n"
    "*/\n"
    "#define OPFLG_JUMP        0x01  /* jump:  P2 holds jmp target */\n"
    "#define OPFLG_IN1         0x02  /* in1:   P1 is an input */\n"
    "#define OPFLG_IN2         0x04  /* in2:   P2 is an input */\n"
    "#define OPFLG_IN3         0x08  /* in3:   P3 is an input */\n"
    "#define OPFLG_OUT2        0x10  /* out2:  P2 is an output */\n"
    "#define OPFLG_OUT3        0x20  /* out3:  P3 is an output */\n"
    "#define OPFLG_NCYCLE      0x40  /* ncycle:Cycles count against P1 */\n"
    "#define OPFLG_JUMP0       0x80  /* jump0:  P2 might be zero */\n";

constexpr const char* kMaxJumpLegend =
    "/* The resolve3P2Values() routine is able to run faster if it knows\n"
    "** the value of the largest JUMP opcode.  The smaller the maximum\n"
    "** JUMP opcode the better, so the mkopcodeh.tcl script that\n"
    "** generated this include file strives to group all JUMP opcodes\n"
    "** together near the beginning of the list.\n"
    "*/\n";

constexpr const char* kNameTableHead =
    "/* Automatically generated.  Do not edit */\n"
    "/* See the tool/mkopcodec.tcl script for details. */\n"
    "#if !defined(SQLITE_OMIT_EXPLAIN) \\\n"
    " || defined(VDBE_PROFILE) \\\n"
    " || defined(SQLITE_DEBUG)\n"
    "#if defined(SQLITE_ENABLE_EXPLAIN_COMMENTS) || defined(SQLITE_DEBUG)\n"
    "# define OpHelp(X) \"\\0\" X\n"
    "#else\n"
    "# define OpHelp(X)\n"
    "#endif\n"
    "SQLITE_PRIVATE const char *sqlite3OpcodeName(int i){\n"
    " static const char *const azName[] = {\n";

constexpr const char* kNameTableTail =
    "  };\n"
    "  return azName[i];\n"
    "}\n"
    "#endif\n"
    "\n";

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

int fail(const std::string& message) {
  std::cerr << "sqlite_opcode_tool: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: sqlite_opcode_tool <vdbe.c> <parse.h> <opcodes.h> <opcodes.c>\n";
    return 2;
  }
  std::vector<std::string> vdbe, parse;
  if (!readLines(argv[1], vdbe)) return fail(std::string("cannot read ") + argv[1]);
  if (!readLines(argv[2], parse)) return fail(std::string("cannot read ") + argv[2]);

  std::map<std::string, int> tokens;
  static const std::regex token(R"(^#define\s+(TK_\w+)\s+(\d+))");
  for (const auto& line : parse) {
    std::smatch m;
    if (std::regex_search(line, m, token)) tokens[m[1]] = std::stoi(m[2]);
  }

  std::vector<Opcode> ops;
  std::map<std::string, std::string> synopsis;
  std::string documented;  // the opcode whose comment block is being read
  static const std::regex opcodeDoc(R"(^/\* Opcode:\s+(\w+))");
  static const std::regex synopsisLine(R"(^\*\* Synopsis:(.*))");
  static const std::regex caseLine(R"(^case\s+(OP_\w+):)");
  for (const auto& line : vdbe) {
    std::smatch m;
    if (std::regex_search(line, m, opcodeDoc)) {
      documented = "OP_" + m[1].str();
    } else if (std::regex_search(line, m, synopsisLine)) {
      synopsis[documented] = trim(m[1]);
    } else if (std::regex_search(line, m, caseLine)) {
      const std::string name = m[1];
      const bool trailing = std::find(kTrailingOpcodes.begin(), kTrailingOpcodes.end(), name) != kTrailingOpcodes.end();
      const bool seen = std::any_of(ops.begin(), ops.end(), [&](const Opcode& op) { return op.name == name; });
      if (!trailing && !seen) ops.push_back(parseCase(name, line));
    }
  }
  for (const auto& name : kTrailingOpcodes) {
    ops.emplace_back();
    ops.back().name = name;
  }

  Numbering numbering(ops);
  for (auto& op : ops) {
    if (op.sameAs.empty()) continue;
    const auto value = tokens.find(op.sameAs);
    if (value == tokens.end()) return fail(op.name + " is the same as " + op.sameAs + ", which parse.h does not define");
    if (!numbering.take(op, value->second)) return fail(op.name + ": " + op.sameAs + " is taken twice");
  }
  for (auto& op : ops) {
    if (op.pinned < 0) continue;
    if (op.flags & kFlagJump) return fail(op.name + ": a jump cannot have a fixed number");
    if (!numbering.take(op, op.pinned)) return fail(op.name + ": number " + std::to_string(op.pinned) + " is taken twice");
  }
  numbering.assignInOrder([](const Opcode& op) { return kResolveP2Opcodes.count(op.name) > 0; });
  numbering.assignInOrder([](const Opcode& op) { return (op.flags & kFlagJump) != 0; });
  int maxJump = -1;
  for (const auto& op : ops) {
    if (op.flags & kFlagJump) maxJump = std::max(maxJump, op.number);
  }
  numbering.assignInOrder([](const Opcode& op) { return op.group; });
  numbering.assignInOrder([](const Opcode&) { return true; });

  std::map<int, const Opcode*> byNumber;
  for (const auto& op : ops) byNumber[op.number] = &op;
  const int count = byNumber.rbegin()->first + 1;
  if (count != static_cast<int>(byNumber.size())) return fail("the opcode numbers leave a gap");

  std::string header = "/* Automatically generated.  Do not edit */\n/* See the tool/mkopcodeh.tcl script for details */\n";
  for (const auto& [number, op] : byNumber) {
    std::string line = formatted("#define %-16s %3d", op->name.c_str(), number);
    const std::string comment = headerComment(*op, synopsis[op->name]);
    if (!comment.empty()) line += " /* " + padded(comment, 42) + " */";
    header += line + "\n";
  }
  header += "\n";
  header += kFlagLegend;
  header += "#define OPFLG_INITIALIZER {\\\n";
  for (int i = 0; i < count; ++i) {
    if (i % kFlagsPerLine == 0) header += formatted("/* %3d */", i);
    header += formatted(" 0x%02x,", byNumber[i]->flags);
    header += i == count - 1 ? "}\n" : (i % kFlagsPerLine == kFlagsPerLine - 1 ? "\\\n" : "");
  }
  header += "\n";
  header += kMaxJumpLegend;
  header += formatted("#define SQLITE_MX_JUMP_OPCODE  %d  /* Maximum JUMP opcode */\n\n", maxJump);

  std::string names = kNameTableHead;
  for (int i = 0; i < count; ++i) {
    const Opcode& op = *byNumber[i];
    names += formatted("    /* %3d */ %-18s OpHelp(\"%s\"),\n", i, ("\"" + op.name.substr(3) + "\"").c_str(),
                       synopsis[op.name].c_str());
  }
  names += kNameTableTail;

  if (!writeText(argv[3], header)) return fail(std::string("cannot write ") + argv[3]);
  if (!writeText(argv[4], names)) return fail(std::string("cannot write ") + argv[4]);
  return 0;
}
