// Power losses all through random workloads: every image a run can leave opens, passes the integrity
// check and holds the state before or after the operation in flight. A few seeds run in CI; set
// PALLIMER_DIFFERENTIAL_SEEDS to a count or a range to run others by hand (differential_seeds.h).
#include <gtest/gtest.h>

#include <iostream>

#include "crash_check.h"
#include "crash_workload.h"
#include "differential_seeds.h"

namespace {

constexpr int kOperations = 120;

class CrashWorkload : public ::testing::TestWithParam<unsigned> {};

TEST_P(CrashWorkload, EveryImageHoldsAStateTheRunWentThrough) {
  const crash::RecordedRun run = crash::recordWorkload(GetParam(), kOperations);
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
  crash::CrashCheckSettings settings;
  settings.seed = GetParam();
  const crash::CrashCheckReport report = crash::checkPowerLosses(run, settings);
  std::cout << "seed " << GetParam() << ": " << report.images << " images (" << report.distinctImages
            << " distinct), " << report.failed << " failed\n";
  EXPECT_EQ(report.failed, 0) << report.text();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrashWorkload, ::testing::ValuesIn(versioned::differentialSeeds({1, 2, 3, 4})));

}  // namespace
