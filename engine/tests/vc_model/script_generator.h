// Random scripts for the model test: row and table edits, staging, commits, branches, checkouts,
// resets and merges (with conflicts and their resolution), transactions and savepoints around them,
// failing statements, and reopening the file, on one or two connections. Each step is chosen from
// the model's state so that most steps do something (a branch that exists, a table that is there)
// and some fail the way users' calls do. The model also filters the steps: none it cannot judge,
// none that meets a fault listed in known_faults.h. The same seed gives the same script.
#pragma once

#include <random>
#include <vector>

#include "vc_model.h"
#include "vc_step.h"

namespace vc_model {

struct ScriptShape {
  int steps = 150;
  int connections = 1;
};

std::vector<Step> generateScript(unsigned seed, const ScriptShape& shape);

}  // namespace vc_model
