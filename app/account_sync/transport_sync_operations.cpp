// Clone, pull, push and push reconciliation of the engine transport: the guards around each engine
// call, the statements, the intended-commit precondition of a push and the translation of engine
// failures into the transport's failures.
#include <utility>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_state/registry_layout.h"
#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/operation_slot.h"
#include "app/account_sync/sql_text_literal.h"
#include "document/semantic_document_error.h"

namespace pallimer {
namespace {

using Failure = AccountSyncTransportFailure;

const std::string kPull = "SELECT vask_pull('pallimer-account-sync', 'main')";
const std::string kPush = "SELECT vask_push('pallimer-account-sync', 'main')";
const std::string kFetch = "SELECT vask_fetch('pallimer-account-sync', 'main')";
// A local table, read without contacting the remote, so its answer is only as current as the last
// fetch; reconcileNow runs kFetch first for that reason.
const std::string kRemoteBranchHash =
    "SELECT hash FROM vask_remote_branches WHERE name = 'remotes/pallimer-account-sync/main'";
const std::string kHead = "SELECT commit_hash FROM vask_log LIMIT 1";

// An engine failure as the transport reports it. With an intended commit (push, reconcile), a sync
// failure whose outcome the engine could not tell is publicationUnknown.
Failure translated(std::exception_ptr error, const std::optional<std::string>& intendedCommit) {
  // Rethrowing lets the handlers sort the error by type. An exception that matches no handler
  // leaves this function as it is, so translating then passes the original on instead of a
  // Failure.
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    // Already a transport failure: its kind and commit are kept, not wrapped a second time.
    return failure;
  } catch (const Vaskmere::Error& failure) {
    if (const auto* native = std::get_if<Vaskmere::SyncError>(&failure.value())) {
      // Clone and pull pass no intended commit, so even an unknown outcome stays a plain sync
      // failure for them.
      if (intendedCommit && native->publication.name == VaskmereSyncPublicationName::unknownOutcome) {
        return Failure::publicationUnknown(*native, *intendedCommit);
      }
      return Failure::sync(*native, intendedCommit);
    }
    return Failure::database(failure.what());
  } catch (const std::exception& failure) {
    return Failure::database(failure.what());
  } catch (const document::SemanticDocumentError& failure) {
    // A conflict row whose document does not decode.
    return Failure::database(failure.description());
  }
}

// Runs work and returns its result, turning what it throws into a Failure. Pass an intended commit
// only where the caller needs to learn that its publication is uncertain.
template <typename Work>
auto translating(const std::optional<std::string>& intendedCommit, Work work) {
  try {
    return work();
  } catch (...) {
    throw translated(std::current_exception(), intendedCommit);
  }
}

bool isTransportFailure(const Vaskmere::Error& failure) {
  // Null when the error holds something other than a sync error, which then counts as no transport
  // failure.
  const auto* native = std::get_if<Vaskmere::SyncError>(&failure.value());
  return native != nullptr && native->category.name == VaskmereSyncErrorCategoryName::transport;
}

}  // namespace

std::optional<std::string> AccountSyncTransport::firstColumn(const std::vector<Vaskmere::Row>& rows) {
  // No row and a row without columns both give nullopt. An empty text is still a value, so callers
  // that care test for it themselves.
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

bool AccountSyncTransport::isCommitHash(std::string_view text) { return RegistryLayout::isCommitHash(text); }

// Every engine error here becomes a database failure, so a push that fails while reading its head
// is not mistaken for one whose outcome is unknown.
std::optional<std::string> AccountSyncTransport::currentHead(Vaskmere& database) {
  try {
    return firstColumn(database.query(kHead));
  } catch (const Vaskmere::Error& failure) {
    throw Failure::database(failure.what());
  } catch (const std::exception& failure) {
    throw Failure::database(failure.what());
  }
}

QCoro::Task<void> AccountSyncTransport::clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token) {
  // The lambda captures by reference, which relies on the parameters being taken by value: they
  // live in the coroutine's frame while it waits for the work.
  co_await executor_.run([&] {
    token.throwIfCancelled();
    cloneNow(destinationURL, route);
  });
}

QCoro::Task<void> AccountSyncTransport::pull(AccountRoute route, platform::CancellationToken token) {
  co_await executor_.run([&] {
    token.throwIfCancelled();
    pullNow(route);
  });
}

QCoro::Task<void> AccountSyncTransport::push(AccountRoute route, std::string intendedCommit,
                                             platform::CancellationToken token) {
  co_await executor_.run([&] {
    // Cancellation is checked once, as the work starts. The token goes no further, so a push that
    // has begun is not stopped by it.
    token.throwIfCancelled();
    pushNow(route, intendedCommit);
  });
}

QCoro::Task<PushReconciliation> AccountSyncTransport::reconcilePush(AccountRoute route, std::string intendedCommit,
                                                                   platform::CancellationToken token) {
  const PushReconciliation answer = co_await executor_.run([&] {
    token.throwIfCancelled();
    return reconcileNow(route, intendedCommit);
  });
  co_return answer;
}

void AccountSyncTransport::cloneNow(const QUrl& destinationURL, const AccountRoute& route) {
  // Clone needs the route installed but not bound, since it opens its own connection to the
  // destination.
  requireInstalled(route);
  acquireOperation(route);
  const std::string remote = remoteURL(route);
  // Held until the function returns, so it spans the engine call.
  const OperationSlot slot(credentials_, remote);
  const std::string path = localPath(destinationURL);
  // The connection closes before an error leaves; the destination file is the caller's.
  translating(std::nullopt, [&] {
    Vaskmere database(path);
    database.execute("SELECT vask_clone(" + sqlTextLiteral(remote) + ")");
  });
}

void AccountSyncTransport::pullNow(const AccountRoute& route) {
  Vaskmere& database = requireBound(route);
  acquireOperation(route);
  const OperationSlot slot(credentials_, remoteURL(route));
  // Note conflicts are resolved by the latest write; anything else rolls the pull back whole.
  translating(std::nullopt, [&] { AccountNoteMerge::pull(database, [&] { database.execute(kPull); }); });
}

void AccountSyncTransport::pushNow(const AccountRoute& route, const std::string& intendedCommit) {
  Vaskmere& database = requireBound(route);
  acquireOperation(route);
  const OperationSlot slot(credentials_, remoteURL(route));
  if (!isCommitHash(intendedCommit)) throw Failure::intendedCommitChanged(intendedCommit, std::nullopt);
  const std::optional<std::string> head = currentHead(database);
  // The push names the branch, not a commit, so it would send whatever main holds. If the caller
  // intends A but a later edit moved the head to B, this fails with both hashes before anything is
  // sent.
  if (!head || *head != intendedCommit) throw Failure::intendedCommitChanged(intendedCommit, head);
  translating(intendedCommit, [&] { database.execute(kPush); });
}

PushReconciliation AccountSyncTransport::reconcileNow(const AccountRoute& route, const std::string& intendedCommit) {
  Vaskmere& database = requireBound(route);
  acquireOperation(route);
  const OperationSlot slot(credentials_, remoteURL(route));
  // Must precede the merge-base query, which puts the hash into its SQL unescaped.
  if (!isCommitHash(intendedCommit)) throw Failure::intendedCommitChanged(intendedCommit, std::nullopt);
  try {
    database.execute(kFetch);
    const std::optional<std::string> remote = firstColumn(database.query(kRemoteBranchHash));
    if (!remote || !isCommitHash(*remote)) return PushReconciliation::remoteUnavailable;
    // Tested before the merge base: for equal commits the base would be that same commit, and the
    // answer would wrongly be publishedAndAdvanced.
    if (*remote == intendedCommit) return PushReconciliation::published;
    // Both passed isCommitHash, so neither needs quoting beyond the literal's quotes.
    const std::optional<std::string> base =
        firstColumn(database.query("SELECT vask_merge_base('" + intendedCommit + "', '" + *remote + "')"));
    if (!base || base->empty()) return PushReconciliation::diverged;
    // Take a history A, B, C with B intended. A remote at C gives base B, so B arrived and others
    // built on it; a remote at A gives base A, so B has not arrived. A remote at D, branched from
    // A, gives base A, which is neither tip, and counts as diverged.
    if (*base == intendedCommit) return PushReconciliation::publishedAndAdvanced;
    if (*base == *remote) return PushReconciliation::remoteBehind;
    return PushReconciliation::diverged;
  } catch (const Vaskmere::Error& failure) {
    // The remote could not be reached: the outcome stays open, which is an answer here.
    if (isTransportFailure(failure)) return PushReconciliation::remoteUnavailable;
    // Other engine errors are real failures and keep the intended commit, as in a push.
    throw translated(std::current_exception(), intendedCommit);
  } catch (const std::exception& failure) {
    throw Failure::database(failure.what());
  }
}

}  // namespace pallimer
