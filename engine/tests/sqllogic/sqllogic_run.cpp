// Runs SQL scripts in the sqllogictest format.
//
//   sqllogic_run [--backend engine-stock|engine-versioned|reference] [--compare] [--complete] <script|dir>...
//
// Every script runs on a fresh database file of the backend (default engine-stock) and must give
// the results it states. --compare runs each script on a stock file through the engine's library
// and through the reference library, and the two runs must also agree record by record.
// --complete prints the script with every query's results as the backend computes them.
// Exit status: 0 passed, 1 failed, 77 skipped (a missing path or a backend that is not there).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sql_logic.h"

namespace {

constexpr int kSkipped = 77;

std::vector<std::string> scriptsUnder(const std::filesystem::path& path) {
  std::vector<std::string> scripts;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file() && entry.path().extension() == ".test") scripts.push_back(entry.path().string());
    }
    std::sort(scripts.begin(), scripts.end());
  } else {
    scripts.push_back(path.string());
  }
  return scripts;
}

int report(const std::string& script, const std::string& what, const std::vector<sqllogic::Failure>& failures) {
  for (const auto& f : failures) std::cerr << script << ":" << f.line << ": " << what << ": " << f.message << "\n";
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  sqllogic::Backend backend = sqllogic::engineStockBackend();
  bool compare = false;
  bool complete = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--compare") {
      compare = true;
    } else if (arg == "--complete") {
      complete = true;
    } else if (arg == "--backend" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "engine-stock") backend = sqllogic::engineStockBackend();
      else if (name == "engine-versioned") backend = sqllogic::engineVersionedBackend();
      else if (name == "reference") backend = sqllogic::referenceBackend();
      else {
        std::cerr << "unknown backend " << name << "\n";
        return 2;
      }
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::cerr << "usage: sqllogic_run [--backend engine-stock|engine-versioned|reference] [--compare] [--complete] "
                 "<script|dir>...\n";
    return 2;
  }
  std::string why;
  if (!sqllogic::backendAvailable(backend, why)) {
    std::cout << "skipped on " << backend.name << ": " << why << "\n";
    return kSkipped;
  }

  int failed = 0;
  int scripts = 0;
  for (const auto& path : paths) {
    if (!std::filesystem::exists(path)) {
      std::cout << "skipped: " << path << " does not exist (the sqllogictest corpus is not checked out beside this repository)\n";
      return kSkipped;
    }
    for (const auto& file : scriptsUnder(path)) {
      sqllogic::Script script;
      std::string error;
      if (!sqllogic::loadScript(file, script, error)) {
        std::cerr << error << "\n";
        ++failed;
        continue;
      }
      ++scripts;
      const auto run = sqllogic::runScript(script, backend);
      if (complete) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::cout << sqllogic::completeScript(text.str(), script, run);
        continue;
      }
      int rc = report(file, backend.name, run.failures);
      if (compare) {
        const auto reference = sqllogic::runScript(script, sqllogic::referenceBackend());
        rc |= report(file, "reference", reference.failures);
        rc |= report(file, backend.name + " versus reference", sqllogic::compareRuns(run, reference));
      }
      std::cout << file << ": " << run.recordsRun << " records on " << backend.name << (compare ? " and reference" : "")
                << (rc ? ": FAILED" : ": ok") << "\n";
      failed += rc;
    }
  }
  if (!complete) std::cout << scripts - failed << " of " << scripts << " scripts passed\n";
  return failed == 0 ? 0 : 1;
}
