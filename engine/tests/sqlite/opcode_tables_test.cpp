// Our opcode table generator gives SQLite's own numbering and tables, so EXPLAIN prints the
// stock names, and keeps SQLite's ordering rules when opcodes are added.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "pristine_sources.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

std::string textOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the generator on a vdbe.c and the pristine parse.h; returns the folder of its output.
std::filesystem::path generate(const std::filesystem::path& vdbe, const std::string& tag) {
  const auto out = pristineSourceDir() / ("generated-" + tag);
  std::filesystem::create_directories(out);
  const std::string command = std::string(SQLITE_OPCODE_TOOL) + " " + vdbe.string() + " " +
                              (pristineSourceDir() / "parse.h").string() + " " + (out / "opcodes.h").string() + " " +
                              (out / "opcodes.c").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

struct OpcodeLine {
  int number;
  bool jump;
};

std::map<std::string, OpcodeLine> opcodesOf(const std::filesystem::path& header) {
  static const std::regex define(R"(^#define (OP_\w+) +(\d+)(.*)$)");
  std::map<std::string, OpcodeLine> ops;
  for (const auto& line : linesOf(header)) {
    std::smatch m;
    if (std::regex_match(line, m, define)) ops[m[1]] = {std::stoi(m[2]), m[3].str().find("/* jump") != std::string::npos};
  }
  return ops;
}

int maxJumpOf(const std::filesystem::path& header) {
  static const std::regex define(R"(^#define SQLITE_MX_JUMP_OPCODE +(\d+))");
  for (const auto& line : linesOf(header)) {
    std::smatch m;
    if (std::regex_search(line, m, define)) return std::stoi(m[1]);
  }
  return -1;
}

TEST(OpcodeTables, RegeneratingTodaysTablesGivesSqlitesOwnFiles) {
  const auto out = generate(pristineSourceDir() / "vdbe.c", "stock");
  EXPECT_EQ(textOf(out / "opcodes.h"), textOf(pristineSourceDir() / "opcodes.h"));
  EXPECT_EQ(textOf(out / "opcodes.c"), textOf(pristineSourceDir() / "opcodes.c"));
}

// The library names every opcode by the tables generated for it, and has every stock opcode
// (the engine's own opcodes move some stock numbers, which live only in compiled programs).
TEST(OpcodeTables, TheBuiltLibraryNamesEveryOpcodeByItsTables) {
  const auto built = opcodesOf(SQLITE_BUILT_OPCODES_H);
  const auto stock = opcodesOf(pristineSourceDir() / "opcodes.h");
  ASSERT_GT(stock.size(), 180u);
  for (const auto& [name, op] : built) EXPECT_STREQ(sqlite3OpcodeName(op.number), name.c_str() + 3) << name;
  for (const auto& [name, op] : stock) {
    ASSERT_TRUE(built.count(name)) << name;
    EXPECT_EQ(built.at(name).jump, op.jump) << name;
  }
  EXPECT_EQ(SQLITE_MX_JUMP_OPCODE, maxJumpOf(SQLITE_BUILT_OPCODES_H));
}

// Six opcodes of the engine's kind (one with an output register, none a jump) and one more
// jump and group are added to the machine; the rules vdbe.c relies on still hold.
TEST(OpcodeTables, AddedOpcodesKeepJumpsFirstAndGroupsTogether) {
  std::string vdbe = textOf(pristineSourceDir() / "vdbe.c");
  const std::string anchor = "\ncase OP_Count: {";
  const auto at = vdbe.find(anchor);
  ASSERT_NE(at, std::string::npos);
  vdbe.insert(at + 1,
              "case OP_AddedCount: {         /* out2 */\n  break;\n}\n"
              "case OP_AddedSeqMax: {\n  break;\n}\n"
              "case OP_AddedSeqBump: {\n  break;\n}\n"
              "case OP_AddedSeqDrop: {\n  break;\n}\n"
              "case OP_AddedSeqRename: {\n  break;\n}\n"
              "case OP_AddedCountIndex: {    /* out2 */\n  break;\n}\n"
              "case OP_AddedJump: {          /* jump */\n  break;\n}\n"
              "case OP_AddedGroupA:          /* group */\n"
              "case OP_AddedGroupB: {        /* group */\n  break;\n}\n");
  const auto changed = pristineSourceDir() / "vdbe-added.c";
  std::ofstream(changed, std::ios::binary) << vdbe;
  const auto out = generate(changed, "added");
  const auto ops = opcodesOf(out / "opcodes.h");
  const auto stock = opcodesOf(pristineSourceDir() / "opcodes.h");
  ASSERT_EQ(ops.size(), stock.size() + 9);

  const int maxJump = maxJumpOf(out / "opcodes.h");
  int largestJump = -1;
  for (const auto& [name, op] : ops) {
    if (op.jump) largestJump = std::max(largestJump, op.number);
  }
  EXPECT_EQ(maxJump, largestJump);
  EXPECT_LE(ops.at("OP_AddedJump").number, maxJump);
  for (const char* name : {"OP_AddedCount", "OP_AddedSeqMax", "OP_AddedSeqBump", "OP_AddedSeqDrop", "OP_AddedSeqRename",
                           "OP_AddedCountIndex"}) {
    EXPECT_GT(ops.at(name).number, maxJump) << name;
  }
  // Opcodes the parser shares keep their token values; resolveP2Values' opcodes stay first.
  for (const char* name : {"OP_Add", "OP_Eq", "OP_String8", "OP_Not"}) EXPECT_EQ(ops.at(name).number, stock.at(name).number);
  for (const char* name : {"OP_Savepoint", "OP_Transaction", "OP_Init"}) EXPECT_LT(ops.at(name).number, 9);
  for (const auto& run : {std::vector<std::string>{"OP_SeekLT", "OP_SeekLE", "OP_SeekGE", "OP_SeekGT"},
                          {"OP_PureFunc", "OP_Function"},
                          {"OP_AddedGroupA", "OP_AddedGroupB"}}) {
    for (size_t i = 1; i < run.size(); ++i) EXPECT_EQ(ops.at(run[i]).number, ops.at(run[0]).number + static_cast<int>(i)) << run[i];
  }
  EXPECT_EQ(ops.at("OP_Abortable").number, static_cast<int>(ops.size()) - 1);
}

// An opcode marked "number N" keeps N wherever its case sits; the others flow around it, and a
// number taken twice or a numbered jump is refused.
TEST(OpcodeTables, NumberedOpcodesKeepTheirNumbers) {
  std::string vdbe = textOf(pristineSourceDir() / "vdbe.c");
  const auto at = vdbe.find("\ncase OP_Count: {");
  ASSERT_NE(at, std::string::npos);
  std::string pinned = vdbe;
  pinned.insert(at + 1,
                "case OP_PinnedHigh: {         /* out2 number 117 */\n  break;\n}\n"
                "case OP_PinnedLow: {          /* number 101 */\n  break;\n}\n"
                "case OP_Unpinned: {\n  break;\n}\n");
  const auto changed = pristineSourceDir() / "vdbe-pinned.c";
  std::ofstream(changed, std::ios::binary) << pinned;
  const auto ops = opcodesOf(generate(changed, "pinned") / "opcodes.h");
  const auto stock = opcodesOf(pristineSourceDir() / "opcodes.h");
  EXPECT_EQ(ops.at("OP_PinnedHigh").number, 117);
  EXPECT_EQ(ops.at("OP_PinnedLow").number, 101);
  EXPECT_NE(ops.at("OP_Unpinned").number, 101);
  for (const char* name : {"OP_BitAnd", "OP_Concat", "OP_BitNot", "OP_String8"}) EXPECT_EQ(ops.at(name).number, stock.at(name).number);

  struct Refused {
    const char* cases;
    const char* tag;
  };
  for (const auto& refused : {Refused{"case OP_TwiceA: {   /* number 101 */\n  break;\n}\n"
                                      "case OP_TwiceB: {   /* number 101 */\n  break;\n}\n", "twice"},
                              Refused{"case OP_NumberedJump: {   /* jump number 150 */\n  break;\n}\n", "jump"}}) {
    std::string text = vdbe;
    text.insert(at + 1, refused.cases);
    const auto path = pristineSourceDir() / (std::string("vdbe-refused-") + refused.tag + ".c");
    std::ofstream(path, std::ios::binary) << text;
    const auto out = pristineSourceDir() / (std::string("generated-refused-") + refused.tag);
    std::filesystem::create_directories(out);
    const std::string command = std::string(SQLITE_OPCODE_TOOL) + " " + path.string() + " " +
                                (pristineSourceDir() / "parse.h").string() + " " + (out / "opcodes.h").string() + " " +
                                (out / "opcodes.c").string() + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << refused.tag;
  }
}

}  // namespace
