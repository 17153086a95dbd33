// The coordinator's exclusive-operation guard: tests and sets the flag in one step on entry and
// clears it when the scope ends, on every way out (a throw, or a task destroyed while suspended).
#pragma once

#include "app/account_database/values/account_database_coordinator_failure.h"

namespace pallimer {

class ExclusiveOperationScope {
 public:
  // Throws operationInProgress, changing nothing, while the flag is set.
  explicit ExclusiveOperationScope(bool& flag) : flag_(flag) {
    if (flag_) throw AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::operationInProgress);
    flag_ = true;
  }
  ~ExclusiveOperationScope() { flag_ = false; }
  ExclusiveOperationScope(const ExclusiveOperationScope&) = delete;
  ExclusiveOperationScope& operator=(const ExclusiveOperationScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace pallimer
