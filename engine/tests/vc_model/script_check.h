// Runs a script on a fresh versioned file and a fresh model side by side and finds the first step
// whose result or whose observed state differs; shrinks a failing script to a shorter one that
// still fails, so that a report names a few steps instead of a hundred.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vc_step.h"

namespace vc_model {

struct Divergence {
  size_t step = 0;
  std::vector<std::string> expected;  // the model's lines that the engine did not show
  std::vector<std::string> actual;    // the engine's lines that the model did not predict
};

class ScriptCheck {
 public:
  // Each run gets its own file in a fresh folder under the temporary directory.
  explicit ScriptCheck(int connections);
  ~ScriptCheck();
  ScriptCheck(const ScriptCheck&) = delete;
  ScriptCheck& operator=(const ScriptCheck&) = delete;

  // Nothing when every step agrees, or when the script reaches a step the model cannot judge.
  std::optional<Divergence> firstDivergence(const std::vector<Step>& script);
  // The shortest failing script found by leaving out runs of steps, at most maxRuns tries.
  std::vector<Step> shrink(std::vector<Step> failing, int maxRuns);

 private:
  int connections_;
  std::filesystem::path folder_;
  int runs_ = 0;
};

// The script as its lines, and the differing lines of a divergence.
std::string describe(const std::vector<Step>& script, const Divergence& divergence);

}  // namespace vc_model
