// Schema rows built from literal texts (name, tbl_name, sql, type; any may be null), for the tests of
// schema comparisons and merge passes: a list owned and freed the usual way, and a single row that
// borrows its texts.
#pragma once

#include <initializer_list>
#include <vector>

#include "sqlite3.h"
#include "vc/schema_entries.h"

class LiteralSchemaRows {
 public:
  LiteralSchemaRows(std::initializer_list<std::vector<const char*>> rows) {
    for (const auto& row : rows) {
      entries_.push_back(VaskmereSchemaEntry{copy(row[0]), copy(row[1]), copy(row[2]), copy(row[3]), 0});
    }
  }
  ~LiteralSchemaRows() {
    for (auto& entry : entries_) clearSchemaEntry(&entry);
  }
  LiteralSchemaRows(const LiteralSchemaRows&) = delete;
  LiteralSchemaRows& operator=(const LiteralSchemaRows&) = delete;
  const VaskmereSchemaEntry* data() const { return entries_.data(); }
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  const VaskmereSchemaEntry* at(size_t i) const { return &entries_[i]; }

 private:
  static char* copy(const char* text) { return text == nullptr ? nullptr : sqlite3_mprintf("%s", text); }
  std::vector<VaskmereSchemaEntry> entries_;
};

// One schema row over literal texts, owned by no one: for code that only reads the row.
inline VaskmereSchemaEntry literalSchemaEntry(const char* type, const char* name, const char* table, const char* sql) {
  return VaskmereSchemaEntry{const_cast<char*>(name), const_cast<char*>(table), const_cast<char*>(sql),
                             const_cast<char*>(type), 0};
}
