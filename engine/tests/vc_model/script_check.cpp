/*
 * Runs a script on the model and the engine in step, and cuts a failing script down.
 * firstDivergence asks the model first, because its outcome decides whether the engine gets the
 * step at all, then compares the result and the observed state as lines. shrink calls
 * firstDivergence on ever smaller candidates, and describe prints a script with its divergence.
 * Each run starts with its own model, engine, labels and folder, so one candidate's state does not
 * reach the next.
 */
#include "script_check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "engine_run.h"
#include "known_faults.h"
#include "observation.h"
#include "vc_model.h"

namespace vc_model {

ScriptCheck::ScriptCheck(int connections) : connections_(connections) {
  static std::atomic<int> counter{0};
  // The process id separates test processes and the counter separates checks within one; it is
  // atomic, so checks made on several threads still get different folders.
  folder_ = std::filesystem::temp_directory_path() /
            ("vc-model-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
}

ScriptCheck::~ScriptCheck() {
  std::error_code ignored;
  // This overload reports a failed removal through its argument instead of throwing a filesystem
  // error out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<Divergence> ScriptCheck::firstDivergence(const std::vector<Step>& script) {
  const auto folder = folder_ / std::to_string(runs_++);
  std::filesystem::create_directories(folder);
  std::optional<Divergence> found;
  {
    // The inner block destroys the engine before its folder is removed below.
    VcModel model(connections_);
    EngineRun engine((folder / "model.db").string(), connections_);
    CommitLabels labels;
    labels.bind(engine.headOf("main"), 0);  // the seed commit
    for (size_t i = 0; i < script.size() && !found; ++i) {
      const Outcome expected = model.apply(script[i]);
      // The model has already applied this step and the engine has not, so the two cannot be
      // compared from here on: the run ends without a divergence.
      if (!expected.unsupported.empty() || kAvoidedFaults.count(expected.knownFault)) break;
      std::string actual = engine.run(script[i]);
      std::vector<std::string> expectedLines{"result " + expected.result}, actualLines;
      // Only a hash not yet bound takes the new number. Binding comes before the parents line, the
      // result line and observe, which all get the labels to name commits.
      if (expected.newCommit >= 0 && isCommitHash(actual) && !labels.bound(actual)) {
        labels.bind(actual, expected.newCommit);
        std::string parents = "commit #" + std::to_string(expected.newCommit) + " parents";
        for (int parent : model.commit(expected.newCommit).parents) parents += " #" + std::to_string(parent);
        expectedLines.push_back(parents);
        actualLines.push_back(engine.parentsLine(script[i].connection, actual, labels));
      }
      // Goes to the front because a parents line may already be in the list, and the expected
      // lines start with the result.
      actualLines.insert(actualLines.begin(), "result " + (isCommitHash(actual) ? labels.labelOf(actual) : actual));
      const auto predicted = model.observe();
      const auto observed = engine.observe(labels);
      expectedLines.insert(expectedLines.end(), predicted.begin(), predicted.end());
      actualLines.insert(actualLines.end(), observed.begin(), observed.end());
      if (!sameLines(expectedLines, actualLines)) {
        found = Divergence{i, linesMissingFrom(expectedLines, actualLines),
                           linesMissingFrom(actualLines, expectedLines)};
      }
    }
  }
  std::filesystem::remove_all(folder);
  return found;
}

std::vector<Step> ScriptCheck::shrink(std::vector<Step> failing, int maxRuns) {
  auto divergence = firstDivergence(failing);
  // A script that does not fail comes back as it was. The run that finds this out does not count
  // towards maxRuns.
  if (!divergence) return failing;
  // Steps after the divergence cannot have caused it: a divergence at step 41 leaves 42 steps.
  failing.resize(divergence->step + 1);
  int runs = 0;
  // The length left out halves each round: 40 steps are tried with 20, 10, 5, 2 and then 1 left
  // out.
  for (size_t chunk = std::max<size_t>(failing.size() / 2, 1); chunk >= 1 && runs < maxRuns; chunk /= 2) {
    for (size_t start = 0; start < failing.size() && runs < maxRuns; ++runs) {
      std::vector<Step> candidate(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(start));
      const size_t resume = std::min(start + chunk, failing.size());
      candidate.insert(candidate.end(), failing.begin() + static_cast<std::ptrdiff_t>(resume), failing.end());
      const auto shorter = firstDivergence(candidate);
      // Any divergence keeps the candidate, even one with other lines than the first. start then
      // stays put, because the steps after the cut have moved into its place.
      if (shorter) {
        candidate.resize(shorter->step + 1);
        failing = candidate;
      } else {
        start += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return failing;
}

std::string describe(const std::vector<Step>& script, const Divergence& divergence) {
  std::string text;
  for (size_t i = 0; i < script.size() && i <= divergence.step; ++i) text += "  " + lineOf(script[i]) + "\n";
  text += "after the last step the model expected:\n";
  for (const auto& line : divergence.expected) text += "  " + line + "\n";
  text += "and the engine gave:\n";
  for (const auto& line : divergence.actual) text += "  " + line + "\n";
  return text;
}

}  // namespace vc_model
