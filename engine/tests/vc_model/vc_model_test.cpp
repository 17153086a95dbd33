// Random scripts of version-control work (script_generator.h) run on a versioned file and on the
// model of the procedures (vc_model.h): after every step the procedure's result or error message,
// each connection's tables, vask_status, vask_branches with their heads and dirty flags,
// vask_merge_status and the conflict tables must be what the model predicts. A failure prints the
// seed and the shortest failing script the shrinker found. Seeds are fixed;
// PALLIMER_DIFFERENTIAL_SEEDS runs more of them (see seed_list.h).
#include <gtest/gtest.h>

#include <tuple>

#include "script_check.h"
#include "script_generator.h"
#include "seed_list.h"

namespace {

using vc_model::ScriptCheck;
using vc_model::ScriptShape;

constexpr int kShrinkRuns = 300;

class VcModelScripts : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(VcModelScripts, EngineDoesWhatTheModelPredicts) {
  const auto& [connections, seed] = GetParam();
  ScriptShape shape;
  shape.connections = connections;
  const auto script = vc_model::generateScript(seed, shape);
  ScriptCheck check(connections);
  if (!check.firstDivergence(script)) return;
  const auto shortest = check.shrink(script, kShrinkRuns);
  const auto divergence = check.firstDivergence(shortest);
  ASSERT_TRUE(divergence.has_value()) << "seed " << seed << " fails, but not again when run once more";
  FAIL() << "seed " << seed << ", " << connections << " connection(s): the engine differs from the model after\n"
         << vc_model::describe(shortest, *divergence);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VcModelScripts,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::ValuesIn(versioned::differentialSeeds({1u, 2u, 3u, 4u}))),
                         [](const auto& info) {
                           return "Connections" + std::to_string(std::get<0>(info.param)) + "Seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
