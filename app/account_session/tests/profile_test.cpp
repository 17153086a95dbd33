// The profile refresh: this device's platform registered on every refresh, the profile read and
// published as the session's summary, one renewal after an unauthorized answer, and the latest of
// overlapping refreshes wins.
#include <gtest/gtest.h>

#include "app/account_session/session_error_classification.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Failure = AccountSessionFailure;
using Status = AccountSessionStatus;
using Kinds = std::multiset<std::string>;
using Requests = std::vector<std::string>;
using platform::testing::LoopbackResponse;
using testing::AccountSessionBench;
using testing::finishes;
using testing::kClearedItems;
using testing::kSignedInItems;
using testing::SnapshotLog;
using testing::start;

// Signs in, scripts the service's next answers, runs a refresh and compares what came of it: the
// error, the publications, the requests and the kinds of item left in the keychain. A table covers
// single refreshes. Two further tests cover overlapping refreshes, where the order of the requests
// matters, and a refresh without a session.
const Requests kRefresh{"PUT /v1/devices/current/platform", "GET /v1/account"};
// After an unauthorized profile answer the session is renewed and the whole refresh starts over,
// so the platform is registered a second time.
const Requests kRenewedRefresh{"PUT /v1/devices/current/platform", "GET /v1/account", "POST /session/challenge",
                               "POST /session/renew", "PUT /v1/devices/current/platform", "GET /v1/account"};

// What one publication shows: its status, and whether it carries a summary and which expiry.
struct Published {
  Status status;
  bool summary;
  bool renewedExpiry;  // an expiry later than the sign-in's
  friend bool operator==(const Published&, const Published&) = default;
};

// Rethrows the stored error to learn its type. No error and an error of another type both give an
// empty result; a session failure is compared through its own column instead.
std::optional<AccountClientError::Kind> clientErrorOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AccountClientError& failure) {
    return failure.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// One row of the table. The script runs after sign-in and a first complete refresh, just before
// the refresh under test. No row sets both failure and clientFailure, since a refresh ends with
// one error at the most.
struct ProfileCase {
  const char* name;
  std::function<void(AccountSessionBench&)> script;
  std::optional<Failure::Kind> failure;
  std::optional<AccountClientError::Kind> clientFailure;
  std::vector<Published> published;  // after the snapshot current when the refresh began
  Requests requests;
  Kinds items;
};

TEST(ProfileRefresh, Cases) {
  platform::testing::coreApplication();
  const auto refuse = [](const char* path, int status) {
    return [path, status](AccountSessionBench& bench) { bench.fake.answerNext(path, LoopbackResponse::withStatus(status)); };
  };
  // Queues that many 401 answers for the profile path. With one, the read after the renewal gets
  // the normal profile; with two, that read is refused as well.
  const auto unauthorizedProfile = [](int times) {
    return [times](AccountSessionBench& bench) {
      for (int time = 0; time < times; ++time) bench.fake.answerNext("/v1/account", LoopbackResponse::withStatus(401));
    };
  };
  // The first refresh left a summary in the snapshot, so its absence here shows that starting a
  // refresh publishes the session without it.
  const Published started{Status::signedIn, false, false};
  const Published summarised{Status::signedIn, true, false};
  const Published renewed{Status::signedIn, false, true};
  // The registration rows expect the same as the healthy one: a refused or dropped registration
  // does not fail the refresh, and even its 401 brings no renewal. A second 401 for the profile
  // signs out without another attempt, while a 503 or a foreign profile keeps the session signed
  // in but leaves the summary cleared.
  const ProfileCase cases[] = {
      {"a healthy session", [](AccountSessionBench&) {}, std::nullopt, std::nullopt, {started, summarised}, kRefresh,
       kSignedInItems},
      {"registration answered 500", refuse("/v1/devices/current/platform", 500), std::nullopt, std::nullopt,
       {started, summarised}, kRefresh, kSignedInItems},
      {"registration answered 401", refuse("/v1/devices/current/platform", 401), std::nullopt, std::nullopt,
       {started, summarised}, kRefresh, kSignedInItems},
      {"registration dropped",
       [](AccountSessionBench& bench) { bench.fake.answerNext("/v1/devices/current/platform", LoopbackResponse::dropped()); },
       std::nullopt, std::nullopt, {started, summarised}, kRefresh, kSignedInItems},
      {"profile unauthorized once", unauthorizedProfile(1), std::nullopt, std::nullopt,
       {started, renewed, {Status::signedIn, true, true}}, kRenewedRefresh, kSignedInItems},
      {"profile unauthorized twice", unauthorizedProfile(2), std::nullopt, AccountClientError::Kind::unauthorized,
       {started, renewed, {Status::signedOut, false, false}}, kRenewedRefresh, kClearedItems},
      {"profile answered 503", refuse("/v1/account", 503), std::nullopt, AccountClientError::Kind::serviceUnavailable,
       {started}, kRefresh, kSignedInItems},
      {"another user's profile",
       [](AccountSessionBench& bench) { bench.fake.refuseNext("/v1/account", 200, testing::profileBodyOf("someone-else")); },
       Failure::Kind::profileAccountMismatch, std::nullopt, {started}, kRefresh, kSignedInItems},
  };
  for (const ProfileCase& test : cases) {
    SCOPED_TRACE(test.name);
    AccountSessionBench bench;
    bench.signedIn();
    bench.drain();
    // The first refresh registers "mac", so every case runs with the platform already listed.
    auto first = start(bench.session->profile());
    ASSERT_TRUE(finishes(first));
    ASSERT_FALSE(first->error);
    ASSERT_EQ(bench.session->snapshot().profileSummary->registeredPlatforms, std::set{AnnouncementPlatform::mac});
    const LibraryDate signedInExpiry = *bench.session->snapshot().expiresAt;
    // Makes a renewal visible in the expiry. A session signed in at 0 s expires at 3600 s, and one
    // renewed at 60 s expires at 3660 s; without the step both would be equal.
    bench.clock.advance(60s);

    test.script(bench);
    // Registered before the refresh starts, so its first entry is the state left by the first
    // refresh. The loop below skips that entry by starting at index 1.
    SnapshotLog log(*bench.session);
    const std::size_t requestsBefore = bench.fake.requests().size();
    auto running = start(bench.session->profile());
    ASSERT_TRUE(finishes(running));
    bench.drain();

    std::optional<Failure::Kind> failure;
    if (const auto own = running->errorAs<Failure>()) failure = own->kind();
    EXPECT_EQ(failure, test.failure);
    EXPECT_EQ(clientErrorOf(running->error), test.clientFailure);
    if (!running->error) {
      EXPECT_EQ(running->value->userID.toStdString(), bench.account().userID);
    }
    std::vector<Published> published;
    for (std::size_t index = 1; index < log.snapshots().size(); ++index) {
      const AccountSessionSnapshot& snapshot = log.snapshots()[index];
      // A snapshot without an expiry counts as not renewed, which is what the signed-out row
      // expects.
      published.push_back({snapshot.status, snapshot.profileSummary.has_value(),
                           snapshot.expiresAt && *snapshot.expiresAt > signedInExpiry});
    }
    EXPECT_EQ(published, test.published);
    EXPECT_EQ(bench.requestsFrom(requestsBefore), test.requests);
    EXPECT_EQ(bench.itemKinds(), test.items);
  }
}

TEST(ProfileRefresh, OfOverlappingRefreshesOnlyTheLatestPublishes) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  // The earlier refresh's registration waits; the later one passes it.
  bench.fake.answerNext("/v1/devices/current/platform", LoopbackResponse::stalled(300ms));
  SnapshotLog log(*bench.session);
  auto earlier = start(bench.session->profile());
  // Waits until the service has seen the first registration, so the stalled answer is spent on the
  // earlier refresh. Started sooner, the later one might have taken it.
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.requestsTo("/v1/devices/current/platform") == 1; }));
  auto later = start(bench.session->profile());
  ASSERT_TRUE(finishes(later));
  ASSERT_TRUE(finishes(earlier));
  bench.drain();
  EXPECT_FALSE(later->error);
  EXPECT_EQ(earlier->errorAs<Failure>(), Failure(Failure::Kind::staleOperation));
  // The earlier refresh read its profile after the later one published, and published nothing.
  EXPECT_EQ(bench.requestsTo("/v1/account"), 2);
  // Four entries: the snapshot at registration, the start of the earlier refresh, the start of the
  // later one, and the later one's summary.
  EXPECT_EQ(log.statuses(), std::vector<Status>(4, Status::signedIn));
  EXPECT_TRUE(log.snapshots().back().profileSummary);
  EXPECT_EQ(std::count_if(log.snapshots().begin(), log.snapshots().end(),
                          [](const AccountSessionSnapshot& snapshot) { return snapshot.profileSummary.has_value(); }),
            1);
}

TEST(ProfileRefresh, SignedOutFailsAndPublishesNothing) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  SnapshotLog log(*bench.session);
  auto running = start(bench.session->profile());
  ASSERT_TRUE(finishes(running));
  bench.drain();
  EXPECT_EQ(running->errorAs<Failure>(), Failure(Failure::Kind::signedOut));
  EXPECT_EQ(log.snapshots().size(), 1u);
  // The missing session is noticed before anything is sent, so not even the platform registration
  // goes out.
  EXPECT_TRUE(bench.fake.requests().empty());
}

}  // namespace
}  // namespace pallimer
