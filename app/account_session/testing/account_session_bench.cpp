/*
 * Builds the session's object graph, drives it on fake time and reads back what it did. The
 * constructor and restart() share makeStore() and services(), so a restart gets a new store and
 * session while the keychain, clock and clients carry over. After a step, drain() turns the event
 * loop until the backing's call count and the fake's request count stand still, so that counts and
 * item lists can be compared.
 */
#include "app/account_session/testing/account_session_bench.h"

#include <QSslCertificate>

#include "platform/testing/run_until.h"
#include "platform/testing/test_certificate_authority.h"

namespace pallimer::testing {
namespace {

// One authority serves all benches in the process, so the certificate in address() matches the
// issuer of the fake's identity.
const platform::testing::TestCertificateAuthority& authority() {
  static const platform::testing::TestCertificateAuthority ca;
  return ca;
}

constexpr const char* kClientID = "com.glimmerfold.Pallimer";
constexpr const char* kRedirect = "com.glimmerfold.pallimer.login:/oauth/callback";

// The task starts at once and runs on after its handle is dropped. It shares ownership of the
// vector because it may resume after the log that started it is gone.
QCoro::Task<> collect(AccountSessionUpdates updates, std::shared_ptr<std::vector<AccountSessionSnapshot>> into,
                      platform::CancellationToken stop) {
  try {
    while (const auto snapshot = co_await updates.next(stop)) into->push_back(*snapshot);
  } catch (const platform::CancelledError&) {
  }
}

}  // namespace

const LibraryDate AccountSessionBench::kStart = fromSecondsSinceRecordEpoch(800000000.0);

SnapshotLog::SnapshotLog(AccountSession& session) { collect(session.updates(), snapshots_, stop_.token()); }

SnapshotLog::~SnapshotLog() {
  stop_.cancel();
  // The collector resumes on a later turn and drops its stream there.
  QCoreApplication::processEvents();
}

std::vector<AccountSessionStatus> SnapshotLog::statuses() const {
  std::vector<AccountSessionStatus> statuses;
  for (const AccountSessionSnapshot& snapshot : *snapshots_) statuses.push_back(snapshot.status);
  return statuses;
}

// The initializer of network calls address(), which reads fake, so fake and realClock must stay
// declared before network in the class.
AccountSessionBench::AccountSessionBench(std::optional<AccountServiceAddress> elsewhere)
    : fake(authority().issueServerIdentity()),
      network(realClock, {QSslCertificate(QByteArray::fromStdString(elsewhere.value_or(address()).caPem))}) {
  const QString origin = QString::fromStdString(elsewhere.value_or(address()).origin);
  makeStore();
  enrollment = std::make_shared<EnrollmentClient>(origin, origin, http, std::nullopt, false);
  accountClient = std::make_shared<AccountClient>(origin, http, false);
  provider = std::make_shared<WebAppleCredentialProvider>(
      BrowserLoginConfiguration(origin, kClientID, kRedirect, std::nullopt, BrowserLoginConfiguration::Flow::appleWeb),
      &presenter, http, realClock);
  session = AccountSession::make(services());
}

// The old backing's item names must be read before store is replaced, since the old store owns
// that backing and the raw pointer would then dangle. Counters, injected failures and the hook
// start afresh with the new backing.
void AccountSessionBench::makeStore() {
  const QString space = AccountCredentialStore::appNamespace(kEnvironment);
  auto counting =
      std::make_unique<CountingCredentialBacking>(keychain, space, backing ? backing->items() : std::set<QString>{});
  backing = counting.get();
  store = std::make_shared<AccountCredentialStore>(space, std::move(counting), [this] { return now(); });
}

void AccountSessionBench::restart() {
  drain();
  session.reset();
  makeStore();
  session = AccountSession::make(services());
}

// The session is released first, and drain() then lets its remaining work end while the clients,
// clock and keychain it uses still exist.
AccountSessionBench::~AccountSessionBench() {
  session.reset();
  drain();
}

AccountSession::Services AccountSessionBench::services() {
  return AccountSession::Services{provider, store, enrollment, accountClient, kEnvironment,
                                  [this] { return now(); }, &clock, true, 30};
}

// Derived from the fake clock alone, so wall time and timers move together: advance() by 3570 s
// moves this by 3570 s.
LibraryDate AccountSessionBench::now() const {
  return kStart + std::chrono::duration<double>(clock.now().time_since_epoch());
}

void AccountSessionBench::signedIn() {
  bool done = false;
  std::exception_ptr failure;
  // The lambda takes parameters instead of captures because the closure dies with this statement,
  // while the coroutine may still be suspended.
  [](AccountSession& session, bool& done, std::exception_ptr& failure) -> QCoro::Task<> {
    try {
      co_await session.signIn([]() -> QCoro::Task<> { co_return; });
    } catch (...) {
      failure = std::current_exception();
    }
    // Set on failure too, so the wait below ends at once and the stored error is rethrown to the
    // test.
    done = true;
  }(*session, done, failure);
  if (!platform::testing::runUntil([&] { return done; })) throw std::runtime_error("the sign-in did not end");
  if (failure) std::rethrow_exception(failure);
}

AccountKey AccountSessionBench::account() const { return AccountKey{kEnvironment, fake.appleAccountUser()}; }

AccountServiceAddress AccountSessionBench::address() const { return {fake.origin(), authority().certificatePem()}; }

int AccountSessionBench::requestsTo(const std::string& path) const {
  int count = 0;
  for (const auto& request : fake.requests()) count += request.path == path ? 1 : 0;
  return count;
}

std::vector<std::string> AccountSessionBench::requestsFrom(std::size_t first) const {
  std::vector<std::string> lines;
  const auto requests = fake.requests();
  for (std::size_t index = first; index < requests.size(); ++index) {
    lines.push_back(requests[index].method + " " + requests[index].path);
  }
  return lines;
}

void AccountSessionBench::advance(std::chrono::milliseconds step) {
  clock.advance(step);
  drain();
}

void AccountSessionBench::drain() {
  // Work of the session hops between the main loop, the store's executor and the network. A
  // request is waited for until its answer, however long a loaded run takes over its TLS exchange;
  // the hops in between show as calls, so quiet turns in a row with nothing in flight mean it has
  // settled.
  for (int quiet = 0; quiet < 5;) {
    const int before = backing->calls() + int(fake.requests().size());
    platform::testing::runUntil([this] { return http.inFlight() == 0; });
    platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(20));
    // A round is quiet if neither count moved during its 20 ms of turns and nothing is in flight;
    // otherwise the tally restarts. Three quiet rounds and then one keychain call give 1, 2, 3, 0,
    // and five more are needed. The in-flight check also covers a wait above that timed out.
    quiet = before == backing->calls() + int(fake.requests().size()) && http.inFlight() == 0 ? quiet + 1 : 0;
  }
}

std::multiset<std::string> AccountSessionBench::itemKinds() const {
  std::multiset<std::string> kinds;
  for (const QString& item : backing->items()) {
    // Identity items collapse to their prefix and others are cut at the first dot. The multiset
    // keeps duplicates, so two device identities show as two entries.
    kinds.insert(item.startsWith("identity:") ? std::string("identity:") : item.section('.', 0, 0).toStdString());
  }
  return kinds;
}

}  // namespace pallimer::testing
