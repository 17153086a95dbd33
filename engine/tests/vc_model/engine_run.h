// The engine side of a model run: connections on one versioned file that run the script's steps
// and read what the model predicts, in the model's form (observation.h). Commit hashes are shown by
// the model's numbers once the run has bound them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sqlite3.h"
#include "vc_step.h"

namespace vc_model {

// Whether a procedure's result is a commit hash (40 lower-case hexadecimal digits).
bool isCommitHash(const std::string& text);

class CommitLabels {
 public:
  void bind(const std::string& hash, int commit) { commits_[hash] = commit; }
  bool bound(const std::string& hash) const { return commits_.count(hash) != 0; }
  // "#<number>" for a bound hash, "?<hash>" otherwise.
  std::string labelOf(const std::string& hash) const;

 private:
  std::map<std::string, int> commits_;
};

class EngineRun {
 public:
  EngineRun(std::string path, int connections);
  ~EngineRun();
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // "ok" for a statement without rows, the procedure's value, or "error: <message>".
  std::string run(const Step& step);
  // What every connection reads now (the lines VcModel::observe predicts).
  std::vector<std::string> observe(const CommitLabels& labels);
  // The hash of the branch's head, read on the first connection.
  std::string headOf(const std::string& branch);
  // "commit #<n> parents #<a> #<b>": the parents the engine stored for a commit, as the
  // connection that made it reads them.
  std::string parentsLine(int connection, const std::string& hash, const CommitLabels& labels);

 private:
  void openAll();
  void closeAll();
  std::vector<std::string> observeConnection(int index, const CommitLabels& labels);

  std::string path_;
  std::vector<sqlite3*> connections_;
};

}  // namespace vc_model
