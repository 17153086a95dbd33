// Statements prepared once and kept for the life of a connection, by their text, for the checks that
// run before every note operation. Prepared with sqlite3_prepare_v2, a kept statement prepares itself
// again when the schema changed since, so it always reads the schema as it is. A connection does not
// close while a statement of it is left: release() finalizes them all, and so does the destructor,
// which must therefore run before the connection closes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite3.h"

namespace pallimer {

class KeptStatements {
 public:
  KeptStatements() = default;
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  ~KeptStatements() { release(); }

  // The statement of sql on connection, prepared on its first use; null when it does not prepare,
  // the error left on the connection.
  sqlite3_stmt* statement(sqlite3* connection, std::string_view sql);
  void release();

 private:
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
};

}  // namespace pallimer
