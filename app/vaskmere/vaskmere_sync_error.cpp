/*
 * Words a sync failure as one line, naming the operation by its enumerator's position.
 */
#include "app/vaskmere/vaskmere_sync_error.h"

#include <array>
#include <string_view>

namespace pallimer {

std::string operationText(const VaskmereSyncOperation& operation) {
  // Follows the enumerator order; unknown has no entry, so it must return before the lookup: code
  // 2 gives "push", code 9 "unknown(9)".
  static constexpr std::array<std::string_view, 6> kNames = {"none", "fetch", "push", "pull", "clone", "remoteHead"};
  if (operation.name == VaskmereSyncOperationName::unknown) {
    return "unknown(" + std::to_string(operation.unknownCode) + ")";
  }
  return std::string(kNames[static_cast<std::size_t>(operation.name)]);
}

std::string VaskmereSyncError::text() const {
  return "vaskmere sync " + operationText(operation) + " failed (SQLite " + std::to_string(sqliteCode) + "): " + message;
}

}  // namespace pallimer
