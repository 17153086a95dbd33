// The second pass on catalogs built in memory: which of theirs' trees join the merged catalog and
// under which table number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/catalog_pass2.h"

namespace {

// Feeds hand-built catalogs to mergeCatalogPass2 and turns what it adds into strings that are easy
// to compare. runPass2 first sets up the state that the pass expects: ours' trees already stand at
// the front of the merged array, and each of theirs' trees that shares a name with one of ours is
// marked as paired. The pass then appends trees, hands out numbers and lists indexes to rebuild. A
// single root byte stands for a tree's content, so equal bytes mean an unchanged tree. Names and
// SQL are borrowed from the caller without a copy and must outlive the run.
TableEntry tree(uint32_t number, const char* name, uint8_t rootByte) {
  TableEntry entry{};
  entry.tableNumber = number;
  entry.name = const_cast<char*>(name);
  entry.root.bytes[0] = rootByte;
  entry.flags = prolly::kTableIntKey;
  return entry;
}

// The arguments are not in the order of the struct's fields: type comes first here and fourth
// there. rootpage holds the number of the tree that the row describes, which is the only link to
// an unnamed index tree.
VaskmereSchemaEntry row(const char* type, const char* name, const char* tblName, const char* sql, int32_t rootpage) {
  return VaskmereSchemaEntry{const_cast<char*>(name), const_cast<char*>(tblName), const_cast<char*>(sql),
                             const_cast<char*>(type), rootpage};
}

// Holds copies of the results, so that runPass2 can free the pass's own arrays before it returns.
struct Pass2Run {
  std::vector<std::string> merged;  // "name@number" or "#number" for unnamed trees
  std::vector<std::string> mapped;  // "old>new"
  std::vector<std::string> reindex;
  // The first number not yet handed out: 11 after a run that used only 10.
  uint32_t next = 0;
  int rc = 0;
};

Pass2Run runPass2(const std::vector<TableEntry>& anc, const std::vector<TableEntry>& ours,
                  const std::vector<TableEntry>& theirs, const std::vector<VaskmereSchemaEntry>& ancSchema,
                  const std::vector<VaskmereSchemaEntry>& oursSchema,
                  const std::vector<VaskmereSchemaEntry>& theirsSchema, int disjoint) {
  MergeSides sides{};
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(mergeSidesInit(&sides, ancSchema.data(), static_cast<int32_t>(ancSchema.size()), oursSchema.data(),
                           static_cast<int32_t>(oursSchema.size()), theirsSchema.data(),
                           static_cast<int32_t>(theirsSchema.size()), anc.data(), static_cast<int32_t>(anc.size()),
                           ours.data(), static_cast<int32_t>(ours.size()), theirs.data(),
                           static_cast<int32_t>(theirs.size())),
            SQLITE_OK);
  // The first pass kept ours' trees.
  std::vector<TableEntry> merged(ours.size() + theirs.size() + 1);
  // The pass appends behind this count and raises it through the pointer in the context. The array
  // has room for all of ours' and theirs' trees together.
  int32_t mergedCount = 0;
  for (const TableEntry& entry : ours) merged[mergedCount++] = entry;
  // Marks where borrowed names end. Entries before it point to literals and must not be freed;
  // those from it on were added by the pass and are freed below.
  const int32_t kept = mergedCount;
  std::vector<uint8_t> paired(theirs.size() + 1, 0);
  for (size_t i = 0; i < theirs.size(); i++) {
    for (const TableEntry& entry : ours) {
      // Unnamed trees stay unpaired, and the null checks also keep std::string from being built
      // from a null pointer. With ours t, o and theirs t, h, k, the marks are 1, 0, 0.
      if (theirs[i].name != nullptr && entry.name != nullptr && std::string(theirs[i].name) == entry.name) paired[i] = 1;
    }
  }
  Pass2Run run;
  // Higher than any number in these catalogs, so 10 or more in a result shows a newly assigned
  // number.
  run.next = 10;
  MergeRootMapping* map = nullptr;
  int32_t mapCount = 0;
  char** reindex = nullptr;
  int32_t reindexCount = 0;
  MergePass2Context ctx{&sides, merged.data(), &mergedCount, &run.next, disjoint, nullptr, 0, &map, &mapCount,
                        &reindex, &reindexCount, paired.data()};
  run.rc = mergeCatalogPass2(&ctx);
  for (int32_t i = kept; i < mergedCount; i++) {
    run.merged.push_back((merged[i].name != nullptr ? std::string(merged[i].name) : "#") + "@" +
                         std::to_string(merged[i].tableNumber));
    // Unnamed trees have a null name, which sqlite3_free ignores.
    sqlite3_free(merged[i].name);
  }
  for (int32_t i = 0; i < mapCount; i++) run.mapped.push_back(std::to_string(map[i].oldNumber) + ">" + std::to_string(map[i].newNumber));
  for (int32_t i = 0; i < reindexCount; i++) {
    run.reindex.emplace_back(reindex[i]);
    sqlite3_free(reindex[i]);
  }
  sqlite3_free(reindex);
  sqlite3_free(map);
  mergeSidesFree(&sides);
  return run;
}

using Names = std::vector<std::string>;

// Ours' o already holds number 3, so h moves to 10, while 4 is free and k keeps it. With disjoint
// set, k gets a new number too, although 4 is free.
TEST(CatalogPass2, TablesOnlyTheirsHasKeepAFreeNumberOrTakeTheNext) {
  const std::vector<TableEntry> anc = {tree(2, "t", 1)};
  const std::vector<TableEntry> ours = {tree(2, "t", 1), tree(3, "o", 2)};
  const std::vector<TableEntry> theirs = {tree(2, "t", 1), tree(3, "h", 3), tree(4, "k", 4)};
  Pass2Run run = runPass2(anc, ours, theirs, {}, {}, {}, 0);
  EXPECT_EQ(run.rc, SQLITE_OK);
  EXPECT_EQ(run.merged, (Names{"h@10", "k@4"}));
  EXPECT_EQ(run.mapped, Names{});  // a named table's row takes its merged number directly
  EXPECT_EQ(run.next, 11u);
  run = runPass2(anc, ours, theirs, {}, {}, {}, 1);
  EXPECT_EQ(run.merged, (Names{"h@10", "k@11"}));
}

// Index trees have no name, so ia and ib are found through the rootpage of their schema rows, 3
// and 4.
TEST(CatalogPass2, IndexesOnlyTheirsHas) {
  const std::vector<TableEntry> anc = {tree(2, "t", 1), tree(3, nullptr, 5)};
  const std::vector<TableEntry> ours = {tree(2, "t", 1)};
  const std::vector<TableEntry> theirs = {tree(2, "t", 1), tree(3, nullptr, 6), tree(4, nullptr, 7)};
  const char* table = "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b)";
  const std::vector<VaskmereSchemaEntry> ancSchema = {row("table", "t", "t", table, 2),
                                                      row("index", "ia", "t", "CREATE INDEX ia ON t(a)", 3)};
  const std::vector<VaskmereSchemaEntry> oursSchema = {row("table", "t", "t", table, 2)};
  std::vector<VaskmereSchemaEntry> theirsSchema = {row("table", "t", "t", table, 2),
                                                   row("index", "ia", "t", "CREATE INDEX ia ON t(a, b)", 3),
                                                   row("index", "ib", "t", "CREATE INDEX ib ON t(b)", 4)};
  // ib is new on theirs; ia ours dropped and theirs changed.
  Pass2Run run = runPass2(anc, ours, theirs, ancSchema, oursSchema, theirsSchema, 0);
  EXPECT_EQ(run.merged, (Names{"#@3", "#@4"}));
  EXPECT_EQ(run.reindex, (Names{"ia", "ib"}));
  run = runPass2(anc, ours, theirs, ancSchema, oursSchema, theirsSchema, 1);
  EXPECT_EQ(run.merged, (Names{"#@3", "#@10"}));  // only the new index is renumbered
  // ia keeps 3, which it already had in the ancestor, and so needs no pair.
  EXPECT_EQ(run.mapped, (Names{"4>10"}));
  // ia unchanged on theirs: ours' drop stands.
  theirsSchema[1] = row("index", "ia", "t", "CREATE INDEX ia ON t(a)", 3);
  // Theirs' tree for ia still has root byte 6 against the ancestor's 5; only its SQL is back to
  // the ancestor's. An index therefore counts as changed by its definition and not by its content.
  run = runPass2(anc, ours, theirs, ancSchema, oursSchema, theirsSchema, 0);
  EXPECT_EQ(run.merged, (Names{"#@4"}));
}

// Ours has no t and the first pass kept none, so a changed t (root byte 9 against 1) has no valid
// outcome left. An unchanged t is simply left out.
TEST(CatalogPass2, TableTheirsChangedAndNoOneKeptIsAnError) {
  const std::vector<TableEntry> anc = {tree(2, "t", 1)};
  const std::vector<TableEntry> theirs = {tree(2, "t", 9)};
  EXPECT_EQ(runPass2(anc, {}, theirs, {}, {}, {}, 0).rc, SQLITE_ERROR);
  EXPECT_EQ(runPass2(anc, {}, anc, {}, {}, {}, 0).merged, Names{});
}

}  // namespace
