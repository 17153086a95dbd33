// A small model of one versioned file and the connections on it, as the version-control procedures
// describe them: commits, branches with their heads and working sets, each connection's session and
// SQL transaction. Applying a step predicts its result (a value or the procedure's fixed error
// message) and changes the model the way the engine should change the file; observe() predicts
// what the connections then read: tables and rows, status, branches with their dirty flags, merge
// state and conflicts.
#pragma once

#include <string>
#include <vector>

#include "model_types.h"
#include "vc_step.h"

namespace vc_model {

struct Outcome {
  explicit Outcome(std::string value = "ok", int commit = -1) : result(std::move(value)), newCommit(commit) {}
  static Outcome failure(const std::string& message) { return Outcome("error: " + message); }
  static Outcome unjudged(std::string why) {
    Outcome outcome("");
    outcome.unsupported = std::move(why);
    return outcome;
  }

  std::string result;  // "ok" for a plain statement, else the value, or "error: <message>"
  int newCommit;       // the commit the step made (its hash is the result), -1 when none
  // Set when the model does not know the answer (the script generator avoids such steps).
  std::string unsupported;
  // Set when the step meets a fault being mended elsewhere (see known_faults.h).
  std::string knownFault;
};

// Whether a new branch may have that name.
bool validRefName(const std::string& name);

class VcModel {
 public:
  explicit VcModel(int connections);

  Outcome apply(const Step& step);
  // What each open connection reads now, one line per fact; commits appear as "#<number>".
  // Reading refreshes a connection outside a transaction, as the engine does, so it is not const.
  std::vector<std::string> observe();

  // What the script generator reads.
  int connectionCount() const { return static_cast<int>(connections_.size()); }
  const Session& session(int connection) const { return connections_[connection].session; }
  Transaction::Kind transactionKind(int connection) const { return connections_[connection].txn.kind; }
  const std::vector<std::pair<std::string, WorkingState>>& savepoints(int connection) const {
    return connections_[connection].txn.savepoints;
  }
  const std::vector<std::string>& branchOrder() const { return branchOrder_; }
  const Branch& branch(const std::string& name) const { return branches_.at(name); }
  bool hasBranch(const std::string& name) const { return branches_.count(name) != 0; }
  const Commit& commit(int id) const { return commits_[id]; }
  bool hasUncommittedChanges(int connection) const { return hasUncommittedChanges(session(connection)); }
  bool isAncestor(int ancestor, int of) const;  // also when they are the same commit

 private:
  struct Connection {
    Session session;
    Transaction txn;
    Branch synced;  // the branch record as this connection last read or wrote it
    // Set (to its fault's name) while a rollback would go back past a procedure's work, as the
    // faults of known_faults.h make it do; cleared when a write commits.
    std::string staleRollbackPoint;
    // The tables whose vask_history_/vask_at_/vask_diff_ modules this connection registered: those of
    // every commit reachable when it opened, last switched branches or looked up a name it had not
    // registered, and of the commits it made.
    std::set<std::string> history;
  };
  enum class Situation { kAutocommit, kExplicit, kTopSavepoint, kNested };
  // A branch at the seed commit whose working set holds no tables may have stored them as the
  // all-zero catalog or as a stored catalog without tables, which the dirty flag tells apart and
  // the model does not follow.
  enum class Dirty { kNo, kYes, kEither };

  // Sessions, working sets and transactions (vc_model.cpp).
  Session loaded(const std::string& branch) const;
  void refresh(Connection& c);
  void persist(Connection& c);
  void storeBranchWork(const std::string& branch, const Tables& work, int head);
  Situation situation(const Connection& c) const;
  Outcome commitTransaction(Connection& c);
  void rollbackTransaction(Connection& c, Outcome& outcome);
  void rolledBack(const Connection& c, Outcome& outcome) const;
  // A refusal after the statement began to write: outside a transaction it rolls back.
  Outcome failedWrite(const Connection& c, const std::string& message) const;
  void beginWrite(Connection& c);
  void resetRollbackPoint(Connection& c);
  void sealEnclosing(Connection& c);
  void sealSavepoints(Connection& c);
  void sealTopSavepoint(Connection& c);
  void sealBranchStyle(Connection& c);
  Outcome statement(Connection& c, const Step& step);
  Outcome dataStatement(Connection& c, const Step& step);
  Outcome transactionStatement(Connection& c, const Step& step);
  Outcome deleteConflicts(Connection& c, const Step& step);
  void reopen();

  // Commits, refs and revisions (model_refs.cpp).
  int makeCommit(std::vector<int> parents, Catalog tables);
  Catalog headCatalog(const Session& s) const;
  Catalog stagedSide(const Session& s) const;
  bool hasUncommittedChanges(const Session& s) const;
  int resolveRef(const Connection& c, const std::string& text) const;  // -1 when it names nothing
  std::vector<int> ancestorsOf(int commit) const;  // the commit and every commit before it
  std::set<std::string> reachableTableNames(const Connection& c) const;
  int mergeBase(int a, int b, bool& tie) const;
  void addBranch(const std::string& name, int head);
  void deleteBranch(const std::string& name);
  Dirty branchDirty(const Connection& c, const std::string& name) const;

  // The procedures (model_*.cpp).
  Outcome procedure(Connection& c, const Step& step);
  Outcome vaskAdd(Connection& c, const std::vector<std::string>& args);
  Outcome vaskCommit(Connection& c, const std::vector<std::string>& args);
  Outcome vaskReset(Connection& c, const std::vector<std::string>& args);
  Outcome vaskBranch(Connection& c, const std::vector<std::string>& args);
  bool anotherConnectionOn(const Connection& c, const std::string& branch) const;
  Outcome vaskCheckout(Connection& c, const std::vector<std::string>& args);
  Outcome switchBranch(Connection& c, const std::string& target);
  Outcome restoreTables(Connection& c, const std::vector<std::string>& words, int revision,
                        const std::string& firstWord);
  Outcome vaskMerge(Connection& c, const std::vector<std::string>& args);
  Outcome mergeAbort(Connection& c);
  Outcome mergeRef(Connection& c, const std::string& ref, const std::string& message, bool noFastForward,
                   bool noCommit, bool squash);
  Outcome mergeFrom(Connection& c, const std::string& ref, int theirs, int base, bool noFastForward, bool noCommit,
                    bool squash);
  Outcome vaskConflictsResolve(Connection& c, const std::vector<std::string>& args);
  void stageNamed(Session& s, const std::vector<std::string>& names);

  // Observation (model_observe.cpp).
  std::vector<std::string> observeConnection(int index);

  std::vector<Connection> connections_;
  std::vector<Commit> commits_;
  std::map<std::string, Branch> branches_;
  std::vector<std::string> branchOrder_;  // the refs' order, as vask_branches lists them
  std::string defaultBranch_ = "main";
};

}  // namespace vc_model
