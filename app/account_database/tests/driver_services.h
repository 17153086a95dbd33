// Where device driver processes find the test's fake account and sync services.
#pragma once

#include <fstream>
#include <string>

#include <QProcessEnvironment>

#include "app/account_sync/testing/account_sync_bench.h"

namespace pallimer::testing {

// The variables a driver's sign-in reads; the account service's CA is written to caFile.
inline QProcessEnvironment driverServices(const AccountSyncBench& bench, const std::string& caFile) {
  const AccountServiceAddress address = bench.account.address();
  std::ofstream(caFile) << address.caPem;
  QProcessEnvironment variables;
  variables.insert("PALLIMER_DRIVER_ACCOUNT_ORIGIN", QString::fromStdString(address.origin));
  variables.insert("PALLIMER_DRIVER_ACCOUNT_CA", QString::fromStdString(caFile));
  variables.insert("PALLIMER_DRIVER_SYNC_ORIGIN", QString::fromStdString(bench.service.origin()));
  return variables;
}

}  // namespace pallimer::testing
