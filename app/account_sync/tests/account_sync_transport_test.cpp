// The engine transport: its environment and URL rules, install's checks, binding, push,
// reconciliation against real server states and the remote-head query.
#include <chrono>
#include <thread>

#include "app/account_sync/sql_text_literal.h"
#include "app/account_sync/tests/transport_fixture.h"

namespace pallimer::testing {
namespace {

using namespace std::chrono_literals;

TEST(AccountSyncEnvironment, OnlyCanonicalHTTPSOriginsOrIsolatedDevelopmentHTTP) {
  struct Case {
    std::string id;
    std::string origin;
    bool insecureAllowed;
    bool valid;
  };
  const std::vector<Case> cases{
      {"env", "https://sync.example.com", false, true},
      {"env", "https://sync.example.com/", false, true},
      {"env", "https://sync.example.com:8443/", false, true},
      {"", "https://sync.example.com/", false, false},
      {"env", "https://sync.example.com/v1/", false, false},
      {"env", "https://sync.example.com/?q=1", false, false},
      {"env", "https://sync.example.com/#top", false, false},
      {"env", "https://user@sync.example.com/", false, false},
      {"env", "https://user:pw@sync.example.com/", false, false},
      {"env", "https://sync.example.com/%41", false, false},
      {"env", "https://sync.exämple.com/", false, false},
      {"env", "ftp://sync.example.com/", true, false},
      {"env", "sync.example.com", true, false},
      {"env", "/relative", true, false},
      {"env", "http://localhost/", false, false},
      {"env", "http://localhost/", true, true},
      {"env", "http://127.0.0.1:8080/", true, true},
      {"env", "http://devbox.internal/", true, true},
      {"env", "http://devbox.internal/", false, false},
      {"env", "http://devbox.internalx/", true, false},
      {"env", "http://sync.example.com/", true, false},
      {"env", "http://10.0.0.1/", true, false},
  };
  for (const Case& c : cases) {
    // A port is allowed, but user info, a query, a fragment, a percent escape or a path other than
    // "/" each make the origin invalid.
    const BackendEnvironment environment{c.id, QUrl(QString::fromStdString(c.origin)), c.insecureAllowed};
    EXPECT_EQ(AccountSyncTransport::isValidEnvironment(environment), c.valid) << c.origin;
  }
}

// The constructor applies the same rule as isValidEnvironment and throws, so no transport exists
// for an environment that fails it.
TEST(AccountSyncEnvironment, ConstructionRefusesAnInvalidEnvironment) {
  try {
    AccountSyncTransport transport(BackendEnvironment{"env", QUrl("https://sync.example.com/v1"), false});
    FAIL() << "constructed";
  } catch (const AccountSyncTransportFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountSyncTransportFailure::Kind::invalidEnvironment);
  }
}

// Unlike an environment's origin, a remote URL may have a path, and HTTP needs no flag here. What
// is refused is a path with more than one reading: empty, "." or ".." segments and escapes. The
// last rows lack something required: an http or https scheme, or a host.
TEST(AccountSyncCanonicalURL, RefusesWhatTheEngineWouldReadOtherwise) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://h.example/v1/account-sync/remotes/r1/notes", true},
      {"http://127.0.0.1:5000/a/b", true},
      {"https://h.example", true},
      {"https://h.example/a//b", false},
      {"https://h.example/a/./b", false},
      {"https://h.example/a/../b", false},
      {"https://h.example/a%20b", false},
      {"https://h.example/a b", false},
      {"https://h.example/a?b", false},
      {"https://h.example/a#b", false},
      {"https://u@h.example/a", false},
      {"file:///tmp/a", false},
      {"https:///a", false},
      {"a/b", false},
  };
  for (const auto& [text, canonical] : cases) {
    EXPECT_EQ(AccountSyncTransport::isCanonicalURL(QUrl(QString::fromStdString(text))), canonical) << text;
  }
}

TEST(AccountSyncSQL, LiteralsDoubleEveryQuote) {
  EXPECT_EQ(sqlTextLiteral("https://h/a"), "'https://h/a'");
  EXPECT_EQ(sqlTextLiteral("it's"), "'it''s'");
  // Two quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(sqlTextLiteral("''"), "''''''");
  EXPECT_EQ(sqlTextLiteral(""), "''");
}

// Both ends of the range are probed from inside and outside: 4 and 64 characters pass, 3 and 65 do
// not. Upper case is refused rather than folded, and a trailing space is not trimmed.
TEST(AccountSyncCommitHash, FourToSixtyFourLowerHexCharacters) {
  const std::string hex64(64, 'a');
  const std::vector<std::pair<std::string, bool>> cases{
      {"0a1f", true}, {hex64, true}, {"abc", false}, {hex64 + "a", false}, {"0A1F", false},
      {"0a1g", false}, {"", false},   {"0a1f ", false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(AccountSyncTransport::isCommitHash(text), accepted) << text;
}

// The first rows are wrong in several ways at once, and the expected kind tells which check comes
// first: the account, then whose session it is, then its lifetime, then the route. The first row,
// for example, also has a foreign session, a lifetime of 0 and a bad route id, yet answers
// invalidAccount. The later rows each break a single thing.
TEST_F(TransportTest, InstallChecksInOrderAndStoresNothingOnFailure) {
  const auto later = std::chrono::system_clock::now() + 1h;
  // Builds a reservation from plain values. A usable one has an id, a secret, an expiry still
  // ahead and the route's own generation, which is 0 here; each reservation row spoils one of
  // these.
  const auto reservation = [&](std::string id, std::string secret, LibraryDate expires, std::int64_t generation) {
    return BootstrapReservation{std::move(id), platform::SecretText(QByteArray::fromStdString(secret)), expires,
                                generation};
  };
  struct Case {
    std::string name;
    APISession session;
    AccountKey account;
    AccountRoute route;
    std::optional<BootstrapReservation> reservation;
    Kind expected;
  };
  const AccountKey invalid{kEnvironmentID, ""};
  const std::vector<Case> cases{
      {"invalid account before all", session("token-1", 0, "someone"), invalid, {invalid, "bad/id", -1}, {}, Kind::invalidAccount},
      {"another user's session", session("token-1", 0, "user-2"), account, {account, "bad/id", -1}, {}, Kind::mismatchedSession},
      {"a lifetime of 0", session("token-1", 0), account, {account, "bad/id", -1}, {}, Kind::expiredSession},
      {"a route id with a slash", session(), account, {account, "bad/id", 0}, {}, Kind::invalidRoute},
      {"a negative generation", session(), account, {account, "r1", -1}, {}, Kind::invalidRoute},
      {"another environment", session(), {"other", "user-1"}, {{"other", "user-1"}, "r1", 0}, {}, Kind::invalidRoute},
      {"another account's route", session(), account, {otherAccount, "r1", 0}, {}, Kind::invalidRoute},
      {"an expired reservation", session(), account, route, reservation("res", "s", std::chrono::system_clock::now() - 1s, 0), Kind::invalidRoute},
      {"a reservation without id", session(), account, route, reservation("", "s", later, 0), Kind::invalidRoute},
      {"a reservation without secret", session(), account, route, reservation("res", "", later, 0), Kind::invalidRoute},
      {"a reservation of another generation", session(), account, route, reservation("res", "s", later, 1), Kind::invalidRoute},
      {"an empty token", session(""), account, route, {}, Kind::expiredSession},
  };
  for (const Case& c : cases) {
    // All rows share one transport, so anything a refused install left behind would also show up
    // in the rows after it.
    const auto failure = failureOf(transport->install(c.session, c.account, c.route, c.reservation));
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind(), c.expected) << c.name;
    // Binds the valid route, not the row's. The answer routeNotInstalled shows that the refused
    // install stored nothing that a later call could use.
    EXPECT_EQ(failureOf(transport->bind(fileURL("lib.vaskmere"), route))->kind(), Kind::routeNotInstalled) << c.name;
  }
}

// The binding is also written into the library file as a remote, and the test reads it back from
// there rather than asking the transport.
TEST_F(TransportTest, BindAddsTheAccountRemote) {
  library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  EXPECT_EQ(remoteAccountURL(path("lib.vaskmere")), remoteURL());
  run(transport->bind(fileURL("lib.vaskmere"), route));  // the same URL again: nothing to change
  EXPECT_EQ(remoteAccountURL(path("lib.vaskmere")), remoteURL());
}

// A stored remote may be replaced when its scheme and path equal the route's, whatever its host
// and port, so a moved server does not strand a library. Another route id, another scheme, a query
// or a doubled slash means the remote is not known to be this route's, and bind then fails and
// leaves the stored text alone.
TEST_F(TransportTest, BindRepointsTheSameRoutePathOnlyAndLeavesOtherRemotesUntouched) {
  struct Case {
    std::string stored;
    bool repointed;
  };
  // The server's real port goes into the refused rows too, so that a row such as the one for r2 is
  // refused for its path and not for a port.
  const std::string port = std::to_string(origin.port());
  const std::vector<Case> cases{
      {"http://localhost:" + port + "/v1/account-sync/remotes/r1/notes", true},
      {"http://127.0.0.1:1/v1/account-sync/remotes/r1/notes", true},
      {"http://127.0.0.1:" + port + "/v1/account-sync/remotes/r2/notes", false},
      {"https://127.0.0.1:" + port + "/v1/account-sync/remotes/r1/notes", false},
      {"http://127.0.0.1:" + port + "/v1/account-sync/remotes/r1/notes?x=1", false},
      {"http://127.0.0.1:" + port + "/v1/account-sync/remotes/r1//notes", false},
      {"not a url", false},
      {"file:///tmp/remote", false},
  };
  installed(route);
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets a file of its own, because the remote is stored in the file and would carry
    // over to the next row.
    const std::string name = "lib" + std::to_string(n++) + ".vaskmere";
    library(name);
    {
      // The inner scope closes this connection before the transport binds the file.
      Vaskmere database(path(name));
      database.execute("SELECT vask_remote('add', 'pallimer-account-sync', " + sqlTextLiteral(c.stored) + ")");
    }
    // The same installed route serves all rows. A refused bind therefore has to release it, or the
    // next row would find the route busy.
    const auto failure = failureOf(transport->bind(fileURL(name), route));
    if (c.repointed) {
      EXPECT_FALSE(failure) << c.stored;
      EXPECT_EQ(remoteAccountURL(path(name)), remoteURL()) << c.stored;
    } else {
      ASSERT_TRUE(failure) << c.stored;
      EXPECT_EQ(failure->kind(), Kind::routeNotBound) << c.stored;
      EXPECT_EQ(remoteAccountURL(path(name)), c.stored);
    }
  }
}

TEST_F(TransportTest, AFailedBindKeepsTheEarlierBindingAndReleasesTheRoute) {
  const std::string head = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  // Neither URL names an absolute local file: one is a web address, the other is relative.
  EXPECT_EQ(failureOf(transport->bind(QUrl("https://example.com/lib"), route))->kind(), Kind::routeNotBound);
  EXPECT_EQ(failureOf(transport->bind(QUrl("relative/lib.vaskmere"), route))->kind(), Kind::routeNotBound);
  // Push takes no file: it uses the one from the last successful bind. Had the failed binds
  // cleared or replaced that, this push could not publish the first file's head.
  run(transport->push(route, head));  // still bound to the first file, and the slot is free
  EXPECT_EQ(run(transport->remoteHead(route)), head);
}

TEST_F(TransportTest, PushRefusesAnIntendedCommitThatIsNotTheHeadWithoutTouchingTheRemote) {
  const std::string head = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  // The request count is the witness: if it is unchanged after the refusals, the check ran locally
  // before anything was sent.
  const std::size_t before = origin.requests().size();
  // Four malformed hashes: 3 characters, 65 characters, upper case and a letter beyond f. The
  // second pads the real head; a head of 40 characters, for example, gets 25 more.
  for (const std::string& intended : {head.substr(0, 3), head + std::string(65 - head.size(), 'a'),
                                      std::string("ABCDEF12"), std::string("abcdefg1")}) {
    const auto failure = failureOf(transport->push(route, intended));
    ASSERT_TRUE(failure) << intended;
    // A malformed hash is refused without naming a current head, hence nullopt. A well-formed one
    // that is out of date gets the actual head in its failure, as the check after the next commit
    // shows.
    EXPECT_EQ(*failure, Failure::intendedCommitChanged(intended, std::nullopt)) << intended;
  }
  // The new commit makes the old head stale although it is still a real commit of this library:
  // push demands the current head, not just a known one.
  const std::string moved = commitRow(path("lib.vaskmere"), "n2");
  EXPECT_EQ(*failureOf(transport->push(route, head)), Failure::intendedCommitChanged(head, moved));
  EXPECT_EQ(origin.requests().size(), before);
  run(transport->push(route, moved));
  EXPECT_EQ(run(transport->remoteHead(route)), moved);
}

TEST_F(TransportTest, PushOfADatabaseWithoutCommitsNamesNoHead) {
  { Vaskmere database(path("empty.vaskmere")); }
  installed(route);
  run(transport->bind(fileURL("empty.vaskmere"), route));
  // The expected head is read from the file itself, so the failure must name exactly what the file
  // reports.
  const auto head = headOf(path("empty.vaskmere"));
  // Eight lower-case hex characters, so the format check passes and the refusal comes from
  // comparing with the head.
  const std::string intended = "abcd1234";
  const auto failure = failureOf(transport->push(route, intended));
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, Failure::intendedCommitChanged(intended, head));
}

// Whether a failed push is reported as of unknown outcome follows the engine's own record.
TEST_F(TransportTest, PublicationUnknownExactlyWhenTheEngineCannotTellTheOutcome) {
  const std::string base = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  run(transport->push(route, base));
  struct Case {
    std::string name;
    // Run after the local commit and right before the push, so that the fault meets this push and
    // not an earlier request.
    std::function<void()> fault;
  };
  const std::vector<Case> cases{
      {"applied, then the connection dropped", [&] { remote->dropAfterNextRefsUpdate(); }},
      {"refs update answered 500", [&] { remote->failNextRefsUpdate(); }},
      {"refused as unauthorized", [&] { installed(route, "token-stale"); }},
  };
  bool sawUnknown = false;
  for (const Case& c : cases) {
    // Four letters of the case name keep the rows apart: "row-appl", "row-refs" and "row-refu".
    // Three would make the last two equal. Commits of failed pushes stay in the file, and the next
    // one builds on them.
    const std::string intended = commitRow(path("lib.vaskmere"), "row-" + c.name.substr(0, 4));
    c.fault();
    const auto failure = failureOf(transport->push(route, intended));
    // Puts the good token back before the next case. Installing the same route again without a
    // drain keeps its binding, so no new bind is needed; the stale-token case relies on this too.
    installed(route);
    ASSERT_TRUE(failure) << c.name;
    ASSERT_TRUE(failure->native()) << c.name;
    // The engine's publication record decides the kind: unknownOutcome gives publicationUnknown,
    // anything else gives sync. Both carry the intended commit, so a caller can reconcile it
    // later.
    const bool unknown = failure->native()->publication.name == VaskmereSyncPublicationName::unknownOutcome;
    sawUnknown = sawUnknown || unknown;
    EXPECT_EQ(failure->kind(), unknown ? Kind::publicationUnknown : Kind::sync) << c.name;
    EXPECT_EQ(failure->intendedCommit(), intended) << c.name;
  }
  // Without this the loop would also pass if no fault led to an unknown outcome and that branch
  // were never tried.
  EXPECT_TRUE(sawUnknown);
}

TEST_F(TransportTest, ReconcileAnswersFromTheRemotesRealState) {
  const std::string base = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  run(transport->push(route, base));
  // The remote's head equals the asked commit, which is the plain case of published.
  EXPECT_EQ(run(transport->reconcilePush(route, base)), PushReconciliation::published);
  // Behind: a local commit that never left.
  const std::string local = commitRow(path("lib.vaskmere"), "n2");
  // The remote still stands at base, an ancestor of local, so a push can simply follow.
  EXPECT_EQ(run(transport->reconcilePush(route, local)), PushReconciliation::remoteBehind);
  run(transport->push(route, local));
  // Past: another device pushed on top of it.
  {
    // The clone is taken while the remote's head is local, so n3 is committed on top of it. The
    // scope closes the file before commitRow opens it.
    Vaskmere other(path("other.vaskmere"));
    other.execute("SELECT vask_clone(" + sqlTextLiteral(remoteURL()) + ")");
  }
  commitRow(path("other.vaskmere"), "n3");
  pushOver(path("other.vaskmere"), "main");
  // The remote's head is now n3's commit, whose history contains local. The asked commit did
  // arrive, but equality with the head no longer holds, hence an answer of its own.
  EXPECT_EQ(run(transport->reconcilePush(route, local)), PushReconciliation::publishedAndAdvanced);
}

TEST_F(TransportTest, ReconcileOfAForeignHistoryIsDiverged) {
  installed(route);
  // The comma expression creates the library first and drops its hash, leaving "main" as the
  // branch argument. The file must exist with a commit before pushOver runs.
  pushOver(path("foreign.vaskmere"), (library("foreign.vaskmere", "theirs"), "main"));
  // Created on its own and not cloned, so neither head is an ancestor of the other.
  const std::string mine = library("lib.vaskmere", "mine");
  run(transport->bind(fileURL("lib.vaskmere"), route));
  EXPECT_EQ(run(transport->reconcilePush(route, mine)), PushReconciliation::diverged);
}

TEST_F(TransportTest, ReconcileOfARemoteWithoutMain) {
  installed(route);
  seedWithoutMain();
  const std::string mine = library("lib.vaskmere", "mine");
  run(transport->bind(fileURL("lib.vaskmere"), route));
  // The engine's fetch of a branch the remote lacks fails as the remote's refusal, not at the
  // transport level, so the reconciliation fails instead of answering.
  const auto failure = failureOf(transport->reconcilePush(route, mine));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::sync);
  EXPECT_EQ(failure->intendedCommit(), mine);
  // The category separates this from a refused connection, which reconcilePush turns into the
  // answer remoteUnavailable instead of a failure.
  EXPECT_EQ(failure->native()->category.name, VaskmereSyncErrorCategoryName::remote);
}

TEST_F(TransportTest, ReconcileWhenTheConnectionIsRefusedIsUnavailable) {
  int closedPort = 0;
  {
    platform::testing::LoopbackServer gone;
    // The port was just in use by a server that is gone at the end of this scope, so connecting to
    // it is refused rather than left waiting.
    closedPort = gone.port();
  }
  const BackendEnvironment closed{kEnvironmentID, QUrl("http://127.0.0.1:" + QString::number(closedPort) + "/"), true};
  // The origin belongs to the transport's environment, so an unreachable server needs a transport
  // of its own. Install and bind still succeed on it, as neither needs the server.
  AccountSyncTransport unreachable(closed);
  const std::string mine = library("lib.vaskmere", "mine");
  run(unreachable.install(session(), account, route, std::nullopt));
  run(unreachable.bind(fileURL("lib.vaskmere"), route));
  EXPECT_EQ(run(unreachable.reconcilePush(route, mine)), PushReconciliation::remoteUnavailable);
  run(unreachable.drainAndInvalidate(account));
}

TEST_F(TransportTest, ReconcileFailsOnAServerError) {
  const std::string head = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  run(transport->push(route, head));
  // Injected after the push, so the fault meets the reconciliation's own request.
  origin.injectFault(platform::testing::LoopbackResponse::withStatus(500, "{}"));
  const auto failure = failureOf(transport->reconcilePush(route, head));
  ASSERT_TRUE(failure);
  // Either kind will do. What counts is that a 500 yields a failure naming the commit and is not
  // read as a state of the remote, nor as remoteUnavailable, since the server did answer.
  EXPECT_TRUE(failure->kind() == Kind::sync || failure->kind() == Kind::publicationUnknown) << failure->description();
  EXPECT_EQ(failure->intendedCommit(), head);
}

// Here a missing main is an ordinary answer, while reconcilePush fails on the same remote. The
// query also works without a bind, as it needs no library file.
TEST_F(TransportTest, RemoteHeadOfARemoteWithoutMainIsNone) {
  installed(route);
  seedWithoutMain();
  EXPECT_EQ(run(transport->remoteHead(route)), std::nullopt);
}

// A stalled remote-head query ends at the engine's limit; meanwhile the transport serves another
// route.
TEST_F(TransportTest, AStalledRemoteHeadEndsAtTheLimitWhileAnotherRouteIsServed) {
  serve("r2", "token-1");
  // A second route of the same account. Installing it leaves the first one installed, and each has
  // its own slot.
  const AccountRoute second{account, "r2", 0};
  installed(route);
  installed(second);
  seedWithoutMain("r2");
  struct Outcome {
    bool done = false;
    std::optional<Failure> failure;
  };
  // Shared between the test and the coroutine, so it stays valid whichever of them finishes last.
  auto outcome = std::make_shared<Outcome>();
  origin.injectFault(platform::testing::LoopbackResponse::stalled(20s));
  // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
  // the coroutine's frame, whereas captures would die with the temporary lambda at the end of this
  // statement, while the query is still suspended. The transport is passed by reference and has to
  // outlive the call.
  [](AccountSyncTransport& transport, AccountRoute stalledRoute, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
    try {
      co_await transport.remoteHead(stalledRoute);
    } catch (const Failure& failure) {
      outcome->failure = failure;
    }
    outcome->done = true;
  }(*transport, route, outcome);
  // Wait until the stalled request has reached the server. Otherwise the second route's query
  // could be the one to meet the injected fault.
  ASSERT_TRUE(platform::testing::runUntil([&] { return requestsTo("GET", "/refs") == 1; }));
  EXPECT_EQ(run(transport->remoteHead(second)), std::nullopt);
  // The second route was answered while the first query was still open, so one route's wait does
  // not hold up another.
  EXPECT_FALSE(outcome->done);
  // A route runs one operation at a time: a second call on the busy route is refused at once with
  // routeDraining instead of queuing.
  EXPECT_EQ(failureOf(transport->remoteHead(route))->kind(), Kind::routeDraining);
  ASSERT_TRUE(platform::testing::runUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind(), Kind::sync);
  seedWithoutMain();
  EXPECT_EQ(run(transport->remoteHead(route)), std::nullopt);  // the slot came back
}

TEST_F(TransportTest, DrainOfAnotherAccountKeepsTheBindingAndLaterCallsAreNotInstalled) {
  const std::string head = library("lib.vaskmere");
  installed(route);
  run(transport->bind(fileURL("lib.vaskmere"), route));
  // Draining goes by account: the route belongs to the other user's neighbour here, so the push
  // that follows still finds it installed and bound.
  run(transport->drainAndInvalidate(otherAccount));
  run(transport->push(route, head));
  run(transport->drainAndInvalidate(account));
  EXPECT_EQ(failureOf(transport->push(route, head))->kind(), Kind::routeNotInstalled);
  // Draining drops the binding along with the route. Installing again restores just the
  // credentials, and a push needs a new bind first.
  installed(route);
  EXPECT_EQ(failureOf(transport->push(route, head))->kind(), Kind::routeNotBound);
}

}  // namespace
}  // namespace pallimer::testing

namespace pallimer::testing {
namespace {

// A route is bound to one file at a time, and push and pull act on that file. Clone writes a new
// file without binding it: the second push still sends a.vaskmere's edit, and b.vaskmere has to be
// bound before the pull can bring that edit in.
TEST_F(TransportTest, CloneAndPullCarryTheRoutesEditsBetweenTwoFiles) {
  const std::string first = library("a.vaskmere");
  installed(route);
  run(transport->bind(fileURL("a.vaskmere"), route));
  run(transport->push(route, first));
  run(transport->clone(fileURL("b.vaskmere"), route));
  EXPECT_EQ(headOf(path("b.vaskmere")), first);
  const std::string edit = commitRow(path("a.vaskmere"), "n2");
  run(transport->push(route, edit));
  run(transport->bind(fileURL("b.vaskmere"), route));
  run(transport->pull(route));
  EXPECT_EQ(headOf(path("b.vaskmere")), edit);
}

TEST_F(TransportTest, CloneRefusesADestinationThatIsNotALocalFileAndFreesTheRoute) {
  // Clone needs an installed route but no bind, as there is no library file to bind yet.
  installed(route);
  for (const QUrl& destination : {QUrl("https://example.com/notes.vaskmere"), QUrl("notes.vaskmere")}) {
    EXPECT_EQ(failureOf(transport->clone(destination, route))->kind(), Kind::routeNotBound) << destination.toString().toStdString();
  }
  // The remote-head query shows that the refused clones gave the route's slot back.
  seedWithoutMain();
  EXPECT_EQ(run(transport->remoteHead(route)), std::nullopt);
}

TEST_F(TransportTest, EveryRequestCarriesTheTokenAndTheReservationOnlyWhileInstalledWithOne) {
  const std::string head = library("lib.vaskmere");
  // The generation 0 equals the route's; install refuses a reservation of any other generation.
  BootstrapReservation reservation{"res-1", platform::SecretText("secret-1"), std::chrono::system_clock::now() + 1h, 0};
  run(transport->install(session(), account, route, reservation));
  run(transport->bind(fileURL("lib.vaskmere"), route));
  run(transport->push(route, head));
  // Marks the boundary: requests below this index were sent while the reservation was installed.
  // The check that it is above zero keeps the loop from passing without having seen one.
  const std::size_t seeded = origin.requests().size();
  ASSERT_GT(seeded, 0u);
  // Installing again without a reservation replaces the earlier credentials, so the secret must be
  // gone from the next request on.
  installed(route);
  EXPECT_EQ(run(transport->remoteHead(route)), head);
  const auto requests = origin.requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer token-1") << requests[i].method << " " << requests[i].path;
    const auto carried = requests[i].header("X-Pallimer-Bootstrap-Reservation");
    // With seeded at 5, for example, requests 0 to 4 must carry the secret, and from 5 on the
    // header must be absent, not merely empty.
    EXPECT_EQ(carried, i < seeded ? std::optional<std::string>("secret-1") : std::nullopt) << requests[i].path;
  }
}

TEST_F(TransportTest, ARefusedTokenFailsAsTheRemotesHTTPAnswer) {
  const std::string head = library("lib.vaskmere");
  // Install refuses an empty token but cannot know whether the server accepts a given one, so
  // install and bind succeed and the push is the first to fail.
  installed(route, "token-unknown");
  run(transport->bind(fileURL("lib.vaskmere"), route));
  const auto failure = failureOf(transport->push(route, head));
  ASSERT_TRUE(failure && failure->native());
  EXPECT_EQ(failure->native()->httpStatus, 401);
}

}  // namespace
}  // namespace pallimer::testing

namespace pallimer::testing {
namespace {

// A port is dropped when it is the default of its own scheme: 443 goes from https and 80 from
// http, but http with 443 keeps it. The text has to be exact because the engine asks for headers
// with the port left out in the same way, and credentials are matched on that text.
TEST(AccountSyncRemoteURL, TheRouteIsAppendedToTheOriginWithoutADefaultPort) {
  struct Case {
    std::string origin;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"https://sync.example.com", "https://sync.example.com/v1/account-sync/remotes/r-1_A/notes"},
      {"https://sync.example.com/", "https://sync.example.com/v1/account-sync/remotes/r-1_A/notes"},
      {"https://sync.example.com:443/", "https://sync.example.com/v1/account-sync/remotes/r-1_A/notes"},
      {"https://sync.example.com:8443/", "https://sync.example.com:8443/v1/account-sync/remotes/r-1_A/notes"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/v1/account-sync/remotes/r-1_A/notes"},
      {"http://127.0.0.1:443/", "http://127.0.0.1:443/v1/account-sync/remotes/r-1_A/notes"},
  };
  for (const Case& c : cases) {
    // The flag is set for all rows because the HTTP ones need it; the HTTPS ones are valid either
    // way. The URL is derived without installing the route.
    const AccountSyncTransport transport(BackendEnvironment{kEnvironmentID, QUrl(QString::fromStdString(c.origin)), true});
    EXPECT_EQ(transport.remoteURL(AccountRoute{{kEnvironmentID, "user-1"}, "r-1_A", 0}), c.expected) << c.origin;
  }
}

}  // namespace
}  // namespace pallimer::testing

namespace pallimer::testing {
namespace {

// Until pulls merge notes by their latest write, a pull whose merge conflicts is undone whole:
// the bound database keeps its head and nothing of the merge.
TEST_F(TransportTest, APullWhoseMergeConflictsLeavesTheDatabaseAsItWas) {
  const std::string first = library("a.vaskmere");
  installed(route);
  run(transport->bind(fileURL("a.vaskmere"), route));
  run(transport->push(route, first));
  run(transport->clone(fileURL("b.vaskmere"), route));
  // Changes the same row in whichever file is named and returns the new commit. Both files start
  // from one common commit, so the two rewrites conflict. The text goes into the SQL unescaped and
  // must not contain a quote.
  const auto rewrite = [&](const std::string& name, const std::string& text) {
    Vaskmere database(path(name));
    database.execute("UPDATE notes SET body = '" + text + "' WHERE id = 'n1'");
    return database.commit("rewrite", true).value();
  };
  // The argument is evaluated first, so the rewrite is committed before push compares the intended
  // commit with the head.
  run(transport->push(route, rewrite("a.vaskmere", "from a")));
  const std::string mine = rewrite("b.vaskmere", "from b");
  // The route was bound to a.vaskmere until here; the pull has to work on the file with the
  // competing rewrite.
  run(transport->bind(fileURL("b.vaskmere"), route));
  const auto failure = failureOf(transport->pull(route));
  ASSERT_TRUE(failure);
  // The fetch itself works and the merge in the local file is what fails, so the kind is database
  // and not sync.
  EXPECT_EQ(failure->kind(), Kind::database) << failure->description();
  EXPECT_EQ(headOf(path("b.vaskmere")), mine);
  Vaskmere database(path("b.vaskmere"));
  EXPECT_EQ(database.query("SELECT body FROM notes WHERE id = 'n1'"), (std::vector<Vaskmere::Row>{{"from b"}}));
  // An unchanged head alone would not rule out leftovers of the merge in the tables. An empty
  // status shows that nothing uncommitted remains.
  EXPECT_TRUE(database.query("SELECT * FROM vask_status").empty());
}

}  // namespace
}  // namespace pallimer::testing
