/*
 * Predicts the outcome of each step from commits, branches with their stored working sets, and one
 * session per connection. apply is the way in: outside a transaction it first brings the session
 * up to date with its branch, then hands the step to the handler for its kind. Data changes go to
 * the session's state; persist copies that to the branch at once outside a transaction, and at the
 * commit inside one. The seal methods commit an open transaction, or drop its savepoints, in the
 * middle of a step.
 */
#include "vc_model.h"

#include <algorithm>
#include <strings.h>

#include "known_faults.h"

namespace vc_model {

VcModel::VcModel(int connections) {
  // A new file holds the seed commit on "main", whose working set records the empty tables.
  commits_.push_back(Commit{{}, std::nullopt});
  addBranch("main", 0);
  // The recorded head equals the branch's head, so loaded will accept this working set.
  branches_["main"].workingSet = StoredWorkingSet{WorkingState{}, 0};
  connections_.resize(static_cast<size_t>(connections));
  // Must come last: it loads each session from a branch that has to exist by then.
  reopen();
}

Outcome VcModel::apply(const Step& step) {
  if (step.op == Op::kReopen) {
    // Closing a connection rolls its transaction back.
    Outcome outcome("ok");
    for (auto& c : connections_) {
      // The rollback stores the restored state on the branch, so it has to run before reopen loads
      // the sessions from there.
      if (c.txn.kind != Transaction::Kind::kNone) rollbackTransaction(c, outcome);
    }
    reopen();
    return outcome;
  }
  Connection& c = connections_[static_cast<size_t>(step.connection)];
  for (const auto& other : connections_) {
    if (&other != &c && other.txn.kind != Transaction::Kind::kNone) {
      // Returned before anything changes, so such a step leaves the model as it was.
      return Outcome::unjudged("a statement while another connection holds a transaction");
    }
  }
  // Inside a transaction the session is left alone and keeps the state it has.
  if (c.txn.kind == Transaction::Kind::kNone) refresh(c);
  // Kept to tell afterwards whether this step changed the branch another connection is on.
  const auto before = branches_;
  Outcome outcome = statement(c, step);
  // A connection whose last table restore left its rollback point behind does not see what
  // another connection stores on its branch.
  for (const auto& other : connections_) {
    // Moved means that the branch is new, gone, or differs in its head or working set.
    const auto was = before.find(other.session.branch);
    const bool moved = was == before.end() || !branches_.count(other.session.branch) ||
                       !(was->second == branches_.at(other.session.branch));
    if (&other != &c && moved && other.staleRollbackPoint == kRollbackUndoesTableRestore) {
      outcome.knownFault = kRollbackUndoesTableRestore;
    }
  }
  return outcome;
}

Outcome VcModel::statement(Connection& c, const Step& step) {
  switch (step.op) {
    case Op::kCreateTable:
    case Op::kDropTable:
    case Op::kInsert:
    case Op::kUpdate:
    case Op::kDelete: return dataStatement(c, step);
    case Op::kProcedure: return procedure(c, step);
    case Op::kDeleteConflicts: return deleteConflicts(c, step);
    default: return transactionStatement(c, step);
  }
}

Session VcModel::loaded(const std::string& name) const {
  const Branch& b = branches_.at(name);
  Session s;
  s.branch = name;
  s.head = b.head;
  // A working set counts only when it was recorded against the branch's head.
  if (b.workingSet && b.workingSet->recordedHead == b.head) {
    s.state = b.workingSet->state;
  } else {
    // Only the tables come from the head. Nothing is staged and no merge is in progress, whatever
    // an outdated working set says.
    s.state.work = tablesOf(commits_[static_cast<size_t>(b.head)].tables);
  }
  return s;
}

void VcModel::refresh(Connection& c) {
  const auto found = branches_.find(c.session.branch);
  // Without a change since the last sync there is nothing to load; when the branch is gone, the
  // session stays as it is.
  if (found == branches_.end() || found->second == c.synced) return;
  Session reloaded = loaded(c.session.branch);
  // A working set does not hold the merge source, so loaded cannot bring it back and it is carried
  // over.
  reloaded.mergeSourceText = c.session.mergeSourceText;
  reloaded.mergeSourceCommit = c.session.mergeSourceCommit;
  c.session = reloaded;
  c.synced = found->second;
}

void VcModel::persist(Connection& c) {
  // Unresolved conflicts never reach the file.
  if (!c.session.state.merge.conflicts.empty()) return;
  Branch& b = branches_.at(c.session.branch);
  b.workingSet = StoredWorkingSet{c.session.state, c.session.head};
  // Without this, the next refresh would take the connection's own write for a change by another.
  c.synced = b;
}

// Replaces only the tables and the recorded head; what was staged or being merged stays. synced is
// not touched, so a connection on this branch reloads at its next refresh.
void VcModel::storeBranchWork(const std::string& name, const Tables& work, int head) {
  Branch& b = branches_.at(name);
  StoredWorkingSet ws = b.workingSet ? *b.workingSet : StoredWorkingSet{};
  ws.state.work = work;
  ws.recordedHead = head;
  b.workingSet = ws;
}

// SAVEPOINT alone gives kTopSavepoint, and a second one makes it kNested. BEGIN alone gives
// kExplicit, and BEGIN with any savepoint is kNested.
VcModel::Situation VcModel::situation(const Connection& c) const {
  const auto& t = c.txn;
  if (t.kind == Transaction::Kind::kNone) return Situation::kAutocommit;
  if (t.savepoints.empty()) return Situation::kExplicit;
  if (t.kind == Transaction::Kind::kSavepoint && t.savepoints.size() == 1) return Situation::kTopSavepoint;
  return Situation::kNested;
}

Outcome VcModel::commitTransaction(Connection& c) {
  if (!c.session.state.merge.conflicts.empty()) {
    // The commit is refused and the transaction rolled back.
    Outcome refused = Outcome::failure("cannot merge: unresolved conflicts cannot be committed");
    rollbackTransaction(c, refused);
    return refused;
  }
  if (c.txn.writing) c.staleRollbackPoint.clear();
  // Runs even when the transaction never wrote, because procedures may have changed the state
  // without starting a write.
  persist(c);
  c.txn = Transaction{};
  return Outcome("ok");
}

// Ends whichever transaction is open, savepoints included; the connection holds none afterwards.
void VcModel::sealEnclosing(Connection& c) {
  if (c.txn.kind != Transaction::Kind::kNone) commitTransaction(c);
}

void VcModel::sealSavepoints(Connection& c) {
  if (c.txn.savepoints.empty()) return;
  // Releasing the savepoint that opened the transaction commits it.
  if (c.txn.kind == Transaction::Kind::kSavepoint) {
    commitTransaction(c);
  } else {
    // Under BEGIN only the savepoints go; the transaction and its own rollback point stay.
    c.txn.savepoints.clear();
  }
}

void VcModel::sealTopSavepoint(Connection& c) {
  if (situation(c) == Situation::kTopSavepoint) commitTransaction(c);
}

void VcModel::sealBranchStyle(Connection& c) {
  if (c.txn.kind == Transaction::Kind::kNone) return;
  sealSavepoints(c);
  // Asked again because sealSavepoints ends a transaction that a savepoint opened.
  if (c.txn.kind == Transaction::Kind::kNone) return;
  commitTransaction(c);
  // commitTransaction has cleared the transaction, so BEGIN is put back. The new one has not
  // written yet, and a later rollback cannot go behind this point.
  c.txn.kind = Transaction::Kind::kBegin;
}

// A hard reset stores its tables: a later rollback goes back to them, not to the tables they
// replaced.
void VcModel::resetRollbackPoint(Connection& c) {
  // Only the tables are replaced; the staged catalog and the merge state of the rollback point
  // stay.
  if (c.txn.writing) c.txn.atStart.work = c.session.state.work;
}

void VcModel::beginWrite(Connection& c) {
  Transaction& txn = c.txn;
  if (txn.kind == Transaction::Kind::kNone || txn.writing) return;
  txn.writing = true;
  txn.atStart = c.session.state;
  // Savepoints opened before the first write move up to this moment. After BEGIN, SAVEPOINT s1, a
  // procedure and an INSERT, rolling back to s1 undoes the INSERT but not the procedure.
  for (auto& level : txn.savepoints) level.second = c.session.state;
}

Outcome VcModel::dataStatement(Connection& c, const Step& step) {
  Tables& work = c.session.state.work;
  const auto table = work.find(step.table);
  // This check and the next return before beginWrite, so a statement on a wrong table does not
  // start the writing.
  if (step.op == Op::kCreateTable && table != work.end()) {
    return Outcome::failure("table " + step.table + " already exists");
  }
  if (step.op != Op::kCreateTable && table == work.end()) return Outcome::failure("no such table: " + step.table);
  // A statement that gets past preparing starts the transaction's writing, even when it fails.
  beginWrite(c);
  switch (step.op) {
    case Op::kCreateTable: work[step.table] = Rows{}; break;
    case Op::kDropTable: work.erase(table); break;
    case Op::kInsert:
      if (table->second.count(step.key)) {
        Outcome failed = Outcome::failure("UNIQUE constraint failed: " + step.table + ".id");
        // Outside a transaction the failed statement is rolled back by itself, so a stale rollback
        // point matters here too.
        if (c.txn.kind == Transaction::Kind::kNone) rolledBack(c, failed);
        return failed;
      }
      table->second[step.key] = step.value;
      break;
    case Op::kUpdate: {
      const auto row = table->second.find(step.key);
      // An update of a missing key succeeds and changes nothing, as does a delete.
      if (row != table->second.end()) row->second = step.value;
      break;
    }
    default: table->second.erase(step.key); break;
  }
  if (c.txn.kind == Transaction::Kind::kNone) {
    c.staleRollbackPoint.clear();
    persist(c);
  }
  return Outcome("ok");
}

Outcome VcModel::transactionStatement(Connection& c, const Step& step) {
  auto& txn = c.txn;
  // Searches from the newest savepoint and ignores case, so of two with the same name the inner
  // one is found.
  const auto savepoint = std::find_if(txn.savepoints.rbegin(), txn.savepoints.rend(), [&](const auto& level) {
    return strcasecmp(level.first.c_str(), step.name.c_str()) == 0;
  });
  // The index counted from the oldest: with s1, s2, s1 open, "S1" gives 3 - 1 = 2. When none is
  // found this wraps to a huge number, so the cases below must test for that before using it.
  const size_t level = static_cast<size_t>(txn.savepoints.rend() - savepoint) - 1;
  switch (step.op) {
    case Op::kBegin:
      if (txn.kind != Transaction::Kind::kNone) {
        return Outcome::failure("cannot start a transaction within a transaction");
      }
      txn.kind = Transaction::Kind::kBegin;
      return Outcome("ok");
    case Op::kCommit: {
      if (txn.kind == Transaction::Kind::kNone) return Outcome::failure("cannot commit - no transaction is active");
      return commitTransaction(c);
    }
    case Op::kRollback: {
      if (txn.kind == Transaction::Kind::kNone) return Outcome::failure("cannot rollback - no transaction is active");
      Outcome outcome("ok");
      rollbackTransaction(c, outcome);
      return outcome;
    }
    case Op::kSavepoint:
      if (txn.kind == Transaction::Kind::kNone) txn.kind = Transaction::Kind::kSavepoint;
      txn.savepoints.emplace_back(step.name, c.session.state);
      return Outcome("ok");
    case Op::kRelease: {
      if (savepoint == txn.savepoints.rend()) return Outcome::failure("no such savepoint: " + step.name);
      // Releasing the opening savepoint commits the whole transaction, along with any savepoints
      // above it.
      if (txn.kind == Transaction::Kind::kSavepoint && level == 0) {
        return commitTransaction(c);
      }
      // Drops the named savepoint and the newer ones: releasing s2 of s1, s2, s3 leaves s1.
      txn.savepoints.resize(level);
      return Outcome("ok");
    }
    case Op::kRollbackTo: {
      if (savepoint == txn.savepoints.rend()) return Outcome::failure("no such savepoint: " + step.name);
      Outcome outcome("ok");
      if (txn.writing) {
        c.session.state = savepoint->second;
        rolledBack(c, outcome);
      }
      // The named savepoint itself stays open, hence the + 1, and can be rolled back to again.
      txn.savepoints.resize(level + 1);
      return outcome;
    }
    default: return Outcome::unjudged("not a transaction statement");
  }
}

Outcome VcModel::deleteConflicts(Connection& c, const Step& step) {
  auto& conflicts = c.session.state.merge.conflicts;
  const auto table = conflicts.rows.find(step.table);
  // Whether vask_conflicts_<table> exists without conflicts depends on which heads the connection saw.
  if (table == conflicts.rows.end()) return Outcome::unjudged("a conflict table without conflicts");
  auto& rows = table->second;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ConflictRow& r) { return r.key == step.key; });
  if (row == rows.end()) return Outcome("ok");
  rows.erase(row);
  // Conflicts::empty looks at the map, so an entry with no rows would still count as a conflict
  // and hold back persist.
  if (rows.empty()) conflicts.rows.erase(table);
  if (situation(c) == Situation::kAutocommit || situation(c) == Situation::kTopSavepoint) {
    persist(c);
    // Does nothing in autocommit, where no savepoint is open; in a top savepoint it goes on to
    // commitTransaction.
    sealSavepoints(c);
  }
  return Outcome("ok");
}

void VcModel::rollbackTransaction(Connection& c, Outcome& outcome) {
  // The working state goes back, and what the transaction made durable of it on the way too; a
  // branch a procedure moved stays where it went.
  const Transaction ended = c.txn;
  // The transaction is cleared first, so its rollback point is read from the copy.
  c.txn = Transaction{};
  if (!ended.writing) return;
  c.session.state = ended.atStart;
  persist(c);
  rolledBack(c, outcome);
}

// Changes only the outcome, never the state: it marks a rollback made while the connection has a
// stale rollback point.
void VcModel::rolledBack(const Connection& c, Outcome& outcome) const {
  if (!c.staleRollbackPoint.empty()) outcome.knownFault = c.staleRollbackPoint;
}

void VcModel::reopen() {
  for (auto& c : connections_) {
    c.txn = Transaction{};
    c.staleRollbackPoint.clear();
    // A fresh session, so the branch the connection was on and its merge source are forgotten.
    c.session = loaded(defaultBranch_);
    c.synced = branches_.at(defaultBranch_);
    c.history = reachableTableNames(c);
  }
}

}  // namespace vc_model
