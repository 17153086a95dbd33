// The statements of one vask_patch scan, in order: each with the table (or view) it belongs to and
// its kind, "schema" or "data". Every statement ends in ";".
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "sqlite3.h"

constexpr const char* kPatchSchema = "schema";
constexpr const char* kPatchData = "data";

struct PatchRow {
  char* table;
  const char* kind;  // kPatchSchema or kPatchData
  char* statement;
};

class PatchStatements {
 public:
  // Larger lists are refused with SQLITE_NOMEM.
  static constexpr int32_t kMaxRows = 67108864;

  PatchStatements() = default;
  ~PatchStatements() { clear(); }
  PatchStatements(const PatchStatements&) = delete;
  PatchStatements& operator=(const PatchStatements&) = delete;

  // Appends a copy of the statement with ";" added unless it ends in one; a null or empty
  // statement is skipped. SQLITE_NOMEM.
  int append(const char* table, const char* kind, const char* statement);
  // The same with a sqlite3_mprintf format; a null result is SQLITE_NOMEM.
  int appendf(const char* table, const char* kind, const char* format, ...);
  // Keeps the rows whose kind is `kind` (none for null), in order.
  void keepKind(const char* kind);
  void clear();

  int32_t size() const { return rows_.size(); }
  const PatchRow& operator[](int32_t i) const { return rows_[i]; }

 private:
  SqliteArray<PatchRow> rows_;
};
