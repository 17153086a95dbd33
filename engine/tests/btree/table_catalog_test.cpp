// Finding catalog entries by table number while entries come and go around them: every lookup
// answers the entry with that number (or none), whatever was looked up before.
#include <gtest/gtest.h>

#include <vector>

#include "btree/table_catalog.h"

namespace {

struct Step {
  const char* what;
  uint32_t lookedUpBefore;  // found just before the change, so lookups start from its position
  void (*change)(TableCatalog* catalog);
  std::vector<uint32_t> present;
  std::vector<uint32_t> absent;
};

TEST(TableCatalogFind, AnswersTheNumberAskedForAfterEveryChange) {
  TableCatalog catalog{};
  for (uint32_t number : {1u, 3u, 5u, 7u, 9u}) ASSERT_NE(catAdd(&catalog, number, 0), nullptr);
  const Step steps[] = {
      {"as built", 9, [](TableCatalog*) {}, {1, 3, 5, 7, 9}, {0, 2, 10}},
      {"an entry before the one found removed", 5, [](TableCatalog* c) { catRemove(c, 3); }, {1, 5, 7, 9}, {3}},
      {"an entry inserted in front of the one found", 7, [](TableCatalog* c) { catAdd(c, 2, 0); }, {1, 2, 5, 7, 9},
       {3}},
      {"the entry found removed", 9, [](TableCatalog* c) { catRemove(c, 9); }, {1, 2, 5, 7}, {9}},
      {"everything freed", 5, [](TableCatalog* c) { catFree(c); }, {}, {1, 2, 5, 7}},
  };
  for (const Step& step : steps) {
    ASSERT_NE(catFind(&catalog, step.lookedUpBefore), nullptr) << step.what;
    step.change(&catalog);
    for (uint32_t number : step.present) {
      const TableEntry* entry = catFind(&catalog, number);
      ASSERT_NE(entry, nullptr) << step.what << ": " << number;
      EXPECT_EQ(entry->tableNumber, number) << step.what;
      EXPECT_EQ(catFind(&catalog, number), entry) << step.what << ": asked twice";
    }
    for (uint32_t number : step.absent) EXPECT_EQ(catFind(&catalog, number), nullptr) << step.what << ": " << number;
  }
  catFree(&catalog);
}

}  // namespace
