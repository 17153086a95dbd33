// The browser login adapter over a scripted presenter, the Apple credential provider's reading of
// the identity token and its error map, and the system-browser presenter over a fake desktop.
#include <coroutine>
#include <mutex>

#include <gtest/gtest.h>
#include <QUrlQuery>

#include "app/browser_login/apple_identity_token.h"
#include "app/browser_login/browser_login_adapter.h"
#include "app/browser_login/browser_login_adapter_error.h"
#include "app/browser_login/system_browser_presenter.h"
#include "app/browser_login/web_apple_credential_provider.h"
#include "platform/async/event_loop.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/recording_http_client.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using platform::testing::runUntil;
using AdapterKind = BrowserLoginAdapterError::Kind;
using ProviderKind = AppleCredentialProviderError::Kind;

constexpr const char* kRedirect = "com.glimmerfold.pallimer.login:/oauth/callback";
const QString kNonce(64, 'b');
// Uses only characters that need no escaping in a query, so callbackFor can insert it as it is.
const QString kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-._";

BrowserLoginConfiguration appleConfiguration() {
  return BrowserLoginConfiguration("https://idp.example.com", "com.glimmerfold.Pallimer", kRedirect, std::nullopt,
                                   BrowserLoginConfiguration::Flow::appleWeb);
}

// Copies the state out of the page that was shown, because a callback with a different state is
// refused as invalidCallback.
QString callbackFor(const QUrl& authorizationURL) {
  return QString(kRedirect) + "?code=" + kCode + "&state=" + QUrlQuery(authorizationURL).queryItemValue("state");
}

// Leaves out the padding, so the payload reader has to add it back.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Only the payload varies. The first and last segments are fixed, since the payload reader looks
// at neither.
QByteArray identityToken(const QByteArray& payload) { return "eyJhbGciOiJub25lIn0." + base64Url(payload) + ".sig"; }

// The token is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
QByteArray appleTokenBody(const QByteArray& token) {
  return R"({"identity_token":")" + token + R"(","authorization_code":"apple-code"})";
}

// Shows nothing: the test finishes each presentation by hand. It fails with cancelled when
// cancelled, unless told to ignore that (a browser that still returns).
class ScriptedPresenter final : public BrowserLoginPresenting {
 public:
  // A preset failure is thrown before the wait begins, so such a presentation never becomes
  // waiting.
  QCoro::Task<QString> present(QUrl authorizationURL, QString) override {
    ++presentations;
    shown = authorizationURL;
    if (failure) std::rethrow_exception(failure);
    struct Awaiter {
      ScriptedPresenter* self;
      bool await_ready() const noexcept { return false; }
      // The stored handle is also what isWaiting() reports, so a test can tell that the page is
      // up.
      void await_suspend(std::coroutine_handle<> handle) const noexcept { self->waiter = handle; }
      void await_resume() const noexcept {}
    };
    const Awaiter awaiter{this};
    co_await awaiter;
    // Index 1 is the error alternative; index 0 holds the callback URL.
    if (result.index() == 1) throw std::get<1>(result);
    co_return std::get<0>(result);
  }
  // Counts the call even when it is ignored or nobody waits, so tests can check how often the
  // adapter cancels.
  void cancel() override {
    ++cancels;
    if (!ignoresCancel && waiter) resolve(BrowserLoginAdapterError(AdapterKind::cancelled));
  }
  // Needs a waiting presentation, because the handle it posts is resumed unchecked. The waiter is
  // cleared at once, so a cancel() that follows does not resume the same coroutine again, and the
  // posting keeps the caller's code from running inside the adapter's call to cancel().
  void resolve(std::variant<QString, BrowserLoginAdapterError> outcome) {
    result = std::move(outcome);
    const auto handle = std::exchange(waiter, nullptr);
    platform::EventLoop::current().post([handle] { handle.resume(); });
  }
  bool isWaiting() const { return bool(waiter); }

  int presentations = 0;
  int cancels = 0;
  // Set to play a browser that still delivers its callback after the adapter has given up.
  bool ignoresCancel = false;
  std::exception_ptr failure;
  QUrl shown;

 private:
  std::coroutine_handle<> waiter;
  std::variant<QString, BrowserLoginAdapterError> result;
};

// The outcome of one login. acquireInto writes to it by reference, so it has to live until the
// task has finished.
struct Flight {
  std::optional<BrowserAppleCredentialResponse> response;
  std::optional<AdapterKind> failure;
  bool finished = false;
};

// Catches adapter errors only. An exception of another type would leave finished false, so a test
// waiting for it would not pass.
QCoro::Task<> acquireInto(BrowserLoginAdapter& adapter, Flight& flight, platform::CancellationToken cancel = {}) {
  try {
    flight.response = co_await adapter.acquireAppleCredential(kNonce, cancel);
  } catch (const BrowserLoginAdapterError& error) {
    flight.failure = error.kind();
  }
  flight.finished = true;
}

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::coreApplication(); }

  // The adapter is declared last and so destroyed first, while the clock, transport and presenter
  // it refers to still exist.
  platform::testing::FakeClock clock;
  platform::testing::RecordingHttpClient transport;
  ScriptedPresenter presenter;
  // The 300 s here are what the expiry test counts up to in two steps.
  BrowserLoginAdapter adapter{appleConfiguration(), presenter, transport, clock, 300s};
};

TEST_F(AdapterTest, ALoginShowsThePageAndExchangesTheCallback) {
  // Scripted in advance, because the exchange follows the callback without another chance for the
  // test to step in.
  transport.scriptResponse(200, appleTokenBody("h.p.s"));
  Flight flight;
  auto task = acquireInto(adapter, flight);
  // The page appears only once the authorization has begun, so the loop has to turn before
  // presenter.shown can be read.
  ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
  // The nonce has to reach the page unchanged, as the caller gave it.
  EXPECT_EQ(QUrlQuery(presenter.shown).queryItemValue("nonce"), kNonce);
  presenter.resolve(callbackFor(presenter.shown));
  ASSERT_TRUE(runUntil([&] { return flight.finished; }));
  ASSERT_TRUE(flight.response);
  EXPECT_EQ(flight.response->identityToken.reveal(), "h.p.s");
  EXPECT_TRUE(adapter.isIdle());
  // The time limit's timer leaves the clock when its cancelled sleep resumes, a turn of the loop
  // after the login ends.
  EXPECT_TRUE(runUntil([&] { return clock.pendingTimers() == 0u; })) << "the time limit stops with the wait";
}

// Two logins on one adapter: the second is refused while the first waits, and neither the refusal
// nor the second caller's token may disturb the first.
TEST_F(AdapterTest, AnOverlappingLoginIsRefusedAndTheFirstGoesOn) {
  transport.scriptResponse(200, appleTokenBody("h.p.s"));
  Flight first, second;
  auto firstTask = acquireInto(adapter, first);
  ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
  platform::CancellationSource secondCaller;
  auto secondTask = acquireInto(adapter, second, secondCaller.token());
  ASSERT_TRUE(runUntil([&] { return second.finished; }));
  EXPECT_EQ(second.failure, AdapterKind::loginInProgress);
  // The refused call had an id of its own, so cancelling its token must not reach the login that
  // owns the adapter.
  secondCaller.cancel();
  // Gives a cancellation posted to the loop the chance to run before the check below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(first.finished) << "cancelling the refused caller leaves the first alone";
  presenter.resolve(callbackFor(presenter.shown));
  ASSERT_TRUE(runUntil([&] { return first.finished; }));
  EXPECT_TRUE(first.response);
}

// Runs the expiry twice: once with a presenter that fails when cancelled, and once with one that
// ignores this and returns a valid callback. Both have to end as expired, not as cancelled or as a
// success.
TEST_F(AdapterTest, NoCallbackWithinTheLimitExpiresTheLogin) {
  for (bool browserStillReturns : {false, true}) {
    presenter.ignoresCancel = browserStillReturns;
    // The presenter serves both rounds, so the count is compared with its value at the start of
    // the round.
    const int cancelsBefore = presenter.cancels;
    Flight flight;
    auto task = acquireInto(adapter, flight);
    ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
    // One second short of the limit: 299 s must leave the login waiting, and the next second makes
    // 300 s.
    clock.advance(299s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(flight.finished);
    clock.advance(1s);
    // Handed over after the limit has passed. awaitCallback gets a usable URL here and must still
    // refuse it because timedOutID_ names this login.
    if (browserStillReturns) presenter.resolve(callbackFor(presenter.shown));
    ASSERT_TRUE(runUntil([&] { return flight.finished; }));
    EXPECT_EQ(flight.failure, AdapterKind::expired) << "browser still returns " << browserStillReturns;
    // Only the time limit cancels the presenter; the cleanup in acquire cancels just the
    // transaction.
    EXPECT_EQ(presenter.cancels, cancelsBefore + 1);
    EXPECT_TRUE(adapter.isIdle());
  }
  EXPECT_TRUE(transport.requests().empty()) << "an expired login exchanges nothing";
}

// Cancels at each stage: while the page is shown, while the authorization begins, through the
// caller's token, and with no login at all. Each cancelled login has to report cancelled and leave
// the adapter free for the next.
TEST_F(AdapterTest, CancellingEndsTheLoginWhereverItIs) {
  // While the page is shown, from the owner.
  Flight shown;
  auto shownTask = acquireInto(adapter, shown);
  ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
  // The claim is dropped inside this call, so the adapter is idle even before the suspended login
  // has resumed.
  adapter.cancelActiveLogin();
  EXPECT_TRUE(adapter.isIdle()) << "idle at once";
  ASSERT_TRUE(runUntil([&] { return shown.finished; }));
  EXPECT_EQ(shown.failure, AdapterKind::cancelled);

  // While the authorization begins: no page is shown.
  Flight beginning;
  const int presentations = presenter.presentations;
  auto beginningTask = acquireInto(adapter, beginning);
  // No turn of the loop comes between the start and this call, so the login is still beginning.
  // When beginAuthorization returns, the lost claim stops it, and the count of presentations stays
  // the same.
  adapter.cancelActiveLogin();
  ASSERT_TRUE(runUntil([&] { return beginning.finished; }));
  EXPECT_EQ(beginning.failure, AdapterKind::cancelled);
  EXPECT_EQ(presenter.presentations, presentations);

  // From the caller's token, while the page is shown and before the login began.
  for (bool before : {false, true}) {
    platform::CancellationSource caller;
    // With the token cancelled beforehand, the first check in acquire throws before the adapter is
    // claimed.
    if (before) caller.cancel();
    Flight flight;
    auto task = acquireInto(adapter, flight, caller.token());
    if (!before) {
      ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
      caller.cancel();
    }
    // Waits for the idle state too, because a token's cancellation is only posted to the loop and
    // is handled on a later turn.
    ASSERT_TRUE(runUntil([&] { return flight.finished && adapter.isIdle(); }));
    EXPECT_EQ(flight.failure, AdapterKind::cancelled);
  }
  adapter.cancelActiveLogin();  // idle: nothing happens
  EXPECT_TRUE(adapter.isIdle());
  // No login in this test got as far as a token exchange.
  EXPECT_TRUE(transport.requests().empty());
}

// Sends one login per case through the same adapter and checks the kind that reaches the caller,
// whether it failed in the presenter, the callback or the token exchange.
TEST_F(AdapterTest, FailuresReachTheCallerAsAdapterErrors) {
  struct Case {
    std::exception_ptr presenterFailure;
    std::optional<QString> callback;  // a valid one when unset; a trailing "state=" gets the login's state
    int tokenStatus;                  // 0: nothing reaches the token endpoint
    AdapterKind expected;
  };
  // The foreign exception becomes browserUnavailable, while the presenter's own adapter error
  // keeps its kind. A denial on the page ends as cancelled, and a state that is not the login's
  // own ends as invalidCallback. Only the last case has a callback good enough to reach the token
  // endpoint, whose status 500 becomes tokenExchangeFailed.
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("foreign")), std::nullopt, 0, AdapterKind::browserUnavailable},
      {std::make_exception_ptr(BrowserLoginAdapterError(AdapterKind::presentationUnavailable)), std::nullopt, 0,
       AdapterKind::presentationUnavailable},
      {nullptr, QString(kRedirect) + "?error=access_denied&state=", 0, AdapterKind::cancelled},
      {nullptr, QString(kRedirect) + "?code=" + kCode + "&state=forged", 0, AdapterKind::invalidCallback},
      {nullptr, std::nullopt, 500, AdapterKind::tokenExchangeFailed},
  };
  for (const Case& c : cases) {
    presenter.failure = c.presenterFailure;
    // A response is scripted only for the case that is expected to make an exchange.
    if (c.tokenStatus) transport.scriptResponse(c.tokenStatus, appleTokenBody("h.p.s"));
    Flight flight;
    auto task = acquireInto(adapter, flight);
    // A failing presenter throws without waiting, so waiting for it here would be in vain.
    if (!c.presenterFailure) {
      ASSERT_TRUE(runUntil([&] { return presenter.isWaiting(); }));
      QString callback = c.callback.value_or(callbackFor(presenter.shown));
      // Each login has its own state, known only once its page is shown. The forged case does not
      // end in "state=" and therefore keeps its wrong value.
      if (callback.endsWith("state=")) callback += QUrlQuery(presenter.shown).queryItemValue("state");
      presenter.resolve(callback);
    }
    ASSERT_TRUE(runUntil([&] { return flight.finished; }));
    EXPECT_EQ(flight.failure, c.expected);
    // If a failure kept the claim, the next case would end in loginInProgress instead of its own
    // kind.
    EXPECT_TRUE(adapter.isIdle());
  }
}

// Lists each kind of the browser login's errors with its expected reading. A kind added to the
// switch in map() needs a row here as well, since nothing else ties the table to the enum.
TEST(BrowserLoginAdapterErrorTest, MapsTheBrowserLoginsErrorsAndKeepsItsMessages) {
  using Login = BrowserLoginError::Kind;
  const std::pair<Login, AdapterKind> map[] = {
      {Login::invalidConfiguration, AdapterKind::browserUnavailable},
      {Login::randomnessFailure, AdapterKind::browserUnavailable},
      {Login::invalidVerifier, AdapterKind::browserUnavailable},
      {Login::invalidCallback, AdapterKind::invalidCallback},
      {Login::callbackMismatch, AdapterKind::invalidCallback},
      {Login::stateMismatch, AdapterKind::invalidCallback},
      {Login::authorizationDenied, AdapterKind::cancelled},
      {Login::serviceUnavailable, AdapterKind::serviceUnavailable},
      {Login::authorizationFailed, AdapterKind::authorizationFailed},
      {Login::expired, AdapterKind::expired},
      {Login::cancelled, AdapterKind::cancelled},
      {Login::exchangeAlreadyStarted, AdapterKind::cancelled},
      {Login::exchangeFailed, AdapterKind::tokenExchangeFailed},
      {Login::invalidTokenResponse, AdapterKind::tokenExchangeFailed},
  };
  for (const auto& [login, adapter] : map) {
    // Goes in through the exception_ptr overload, so the type lookup and the switch behind it are
    // both tested.
    EXPECT_EQ(BrowserLoginAdapterError::map(std::make_exception_ptr(BrowserLoginError(login))).kind(), adapter);
  }
  // The texts are compared whole, so changing the wording in messageOf means changing it here too.
  const std::pair<AdapterKind, const char*> messages[] = {
      {AdapterKind::loginInProgress, "A browser login is already in progress."},
      {AdapterKind::cancelled, "Browser login was cancelled."},
      {AdapterKind::expired, "Browser login timed out. Please try again."},
      {AdapterKind::invalidCallback, "The browser returned an invalid login callback."},
      {AdapterKind::tokenExchangeFailed, "The browser token exchange failed."},
      {AdapterKind::serviceUnavailable, "The sign-in service is temporarily unavailable. Please try again."},
      {AdapterKind::authorizationFailed, "Browser authorization failed. Please try again."},
      {AdapterKind::browserUnavailable, "Browser login could not be started."},
      {AdapterKind::presentationUnavailable, "Browser login needs an active app window."},
  };
  for (const auto& [kind, message] : messages) {
    EXPECT_EQ(BrowserLoginAdapterError(kind).errorDescription(), message);
    // An adapter error has to come back with the kind it went in with, for each kind in the table.
    EXPECT_EQ(BrowserLoginAdapterError::map(std::make_exception_ptr(BrowserLoginAdapterError(kind))).kind(), kind);
  }
}

// Checks both halves of reading a user id: finding the payload in the token and judging the "sub"
// in it. For the shape, "h.payload." passes because its empty third segment counts, while two or
// four segments fail. For the padding, 15 characters get one "=", 16 get none, and 17 would need
// three, which does not decode.
TEST(AppleUserIDTest, ReadsSubFromThePayload) {
  // With failure unset, userID is the expected result; otherwise userID stays empty and only the
  // kind matters.
  struct Case {
    QByteArray token;
    std::optional<ProviderKind> failure;
    QString userID;
  };
  // One character of four UTF-8 bytes. A hundred of them are 100 characters or 200 UTF-16 units
  // but 400 bytes, so they go past 256 only when bytes are counted.
  const QByteArray fourByte = "\xF0\x9F\x98\x80";
  // An id of 256 bytes passes and one of 257 does not. Escapes written in the raw strings are
  // resolved by the JSON reader, so "\t" reaches the check as a real tab and is refused. Valid
  // JSON of the wrong shape differs by case: an array gives invalidCredential, while a bare string
  // gives authorizationFailed, just like text that is not JSON. The literal with the three-byte
  // character is split in two because the "b" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {identityToken(R"({"sub":"001234.abcd","iss":"x"})"), std::nullopt, "001234.abcd"},
      {identityToken(R"({"sub":")" + QByteArray(256, 'a') + R"("})"), std::nullopt, QString(256, 'a')},
      {identityToken(R"({"sub":")" + QByteArray(257, 'a') + R"("})"), ProviderKind::invalidCredential, {}},
      {identityToken(R"({"sub":")" + fourByte.repeated(100) + R"("})"), ProviderKind::invalidCredential, {}},
      {identityToken(R"({"sub":"J\u00f6rg"})"), std::nullopt, QString::fromUtf8("J\xC3\xB6rg")},
      {identityToken(R"({"sub":"a\tb"})"), ProviderKind::invalidCredential, {}},
      {identityToken(R"({"sub":"a\nb"})"), ProviderKind::invalidCredential, {}},
      {identityToken("{\"sub\":\"a\xE2\x80\x8D"
                     "b\"}"),
       ProviderKind::invalidCredential,
       {}},
      {identityToken(R"({"sub":""})"), ProviderKind::invalidCredential, {}},
      {identityToken(R"({"sub":7})"), ProviderKind::invalidCredential, {}},
      {identityToken(R"(["sub"])"), ProviderKind::invalidCredential, {}},
      {identityToken(R"("sub")"), ProviderKind::authorizationFailed, {}},
      {identityToken("not json"), ProviderKind::authorizationFailed, {}},
      {identityToken(""), ProviderKind::authorizationFailed, {}},
      {"h." + base64Url(R"({"sub":"u"})") + ".", std::nullopt, "u"},
      {"h." + base64Url(R"({"sub":"u"})"), ProviderKind::invalidCredential, {}},
      {"h." + base64Url(R"({"sub":"u"})") + ".s.x", ProviderKind::invalidCredential, {}},
      {"h.eyJzdWIiOiJ1In0=.s", std::nullopt, "u"},                     // standard padding written out
      {"h.eyJzdWIiOiJ1In0.s", std::nullopt, "u"},                      // one "=" to add
      {"h.eyJzdWIiOiJ1dSJ9.s", std::nullopt, "uu"},                    // a multiple of four
      {"h.eyJzdWIiOiJ1dSJ9x.s", ProviderKind::invalidCredential, {}},  // 4n+1 characters
      {"h.eyJzd*IiOiJ1In0.s", ProviderKind::invalidCredential, {}},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a result from the row before cannot hide a missing one.
    std::optional<ProviderKind> failure;
    QString userID;
    try {
      userID = appleUserID(platform::SecretText(c.token));
    } catch (const AppleCredentialProviderError& error) {
      failure = error.kind();
    }
    // Printing the token tells which row failed, as the rows have no names.
    EXPECT_EQ(failure, c.failure) << c.token.toStdString();
    EXPECT_EQ(userID, c.userID) << c.token.toStdString();
  }
  // "+" and "/" written in the token pass through the replacement untouched. The values 62, 63 and
  // 60 give the bits 111110 111111 111100, whose first sixteen are the bytes FB FF.
  EXPECT_EQ(appleIdentityTokenPayload("h.+/8=.s"), QByteArray("\xFB\xFF"));
}

// Follows each adapter error through the whole provider, from a failing presentation to the kind
// its caller sees, and then checks the provider's own messages.
TEST(AppleCredentialProviderTest, MapsEveryAdapterErrorAndKeepsItsMessages) {
  platform::testing::coreApplication();
  // Five of the nine kinds end as authorizationFailed, so the provider's caller cannot tell a
  // timeout from a missing window.
  const std::pair<AdapterKind, ProviderKind> map[] = {
      {AdapterKind::cancelled, ProviderKind::cancelled},
      {AdapterKind::invalidCallback, ProviderKind::invalidCredential},
      {AdapterKind::tokenExchangeFailed, ProviderKind::serviceUnavailable},
      {AdapterKind::serviceUnavailable, ProviderKind::serviceUnavailable},
      {AdapterKind::loginInProgress, ProviderKind::authorizationFailed},
      {AdapterKind::expired, ProviderKind::authorizationFailed},
      {AdapterKind::authorizationFailed, ProviderKind::authorizationFailed},
      {AdapterKind::browserUnavailable, ProviderKind::authorizationFailed},
      {AdapterKind::presentationUnavailable, ProviderKind::authorizationFailed},
  };
  platform::testing::FakeClock clock;
  platform::testing::RecordingHttpClient transport;
  ScriptedPresenter presenter;
  // One provider serves all rows, so each failed request has to leave it ready for the next.
  WebAppleCredentialProvider provider(appleConfiguration(), &presenter, transport, clock);
  for (const auto& [adapterKind, providerKind] : map) {
    // Thrown by the presentation and passed on unchanged by the adapter, so the row tests the
    // provider's map alone.
    presenter.failure = std::make_exception_ptr(BrowserLoginAdapterError(adapterKind));
    try {
      awaitBlocking(provider.credential(kNonce));
      // Reached only if credential() returns normally, which would otherwise go unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const AppleCredentialProviderError& error) {
      EXPECT_EQ(error.kind(), providerKind);
    }
  }
  provider.cancelCredentialRequest();  // nothing running: nothing happens
  // Also covers three kinds that no adapter error maps to: credentialStateUnavailable, unavailable
  // and invalidConfiguration.
  const std::pair<ProviderKind, const char*> messages[] = {
      {ProviderKind::cancelled, "Sign in was cancelled."},
      {ProviderKind::invalidCredential, "The identity provider returned an incomplete credential."},
      {ProviderKind::authorizationFailed, "Sign in could not be completed."},
      {ProviderKind::credentialStateUnavailable, "The identity provider could not check credential state."},
      {ProviderKind::unavailable, "Sign in is unavailable on this device."},
      {ProviderKind::invalidConfiguration, "The sign-in provider is not configured."},
      {ProviderKind::serviceUnavailable, "The sign-in service is temporarily unavailable."},
  };
  for (const auto& [kind, message] : messages)
    EXPECT_EQ(AppleCredentialProviderError(kind).errorDescription(), message);
}

// A desktop whose windows and answers the test sets.
class FakeDesktop final : public BrowserPresentationPlatform {
 public:
  // The address of object serves as the opaque window handle; the flags are what the desktop
  // answers about it.
  struct FakeWindow {
    QObject object;
    bool visible = true;
    bool canBecomeKey = true;
    bool screen = true;
  };
  // Held by pointer so that the handles and the references from add() stay valid when the list
  // grows.
  std::vector<std::unique_ptr<FakeWindow>> list;
  Window key = nullptr;
  Window main = nullptr;
  bool active = false;
  bool starts = true;
  // Only affects the canStart value in the log; the presenter opens the page either way.
  bool routeListens = true;
  std::vector<QUrl> started;

  FakeWindow& add() { return *list.emplace_back(std::make_unique<FakeWindow>()); }
  // Finds the window by address and throws for one that is not in the list, so asking about a null
  // or removed window does not pass silently.
  const FakeWindow& of(Window window) const {
    for (const auto& w : list) {
      if (&w->object == window) return *w;
    }
    throw std::logic_error("unknown window");
  }

  Window keyWindow() const override { return key; }
  Window mainWindow() const override { return main; }
  QList<Window> windows() const override {
    QList<Window> result;
    for (const auto& w : list) result.append(&w->object);
    return result;
  }
  bool isActive() const override { return active; }
  void activate() override { active = true; }
  bool isVisible(Window w) const override { return of(w).visible; }
  bool canBecomeKey(Window w) const override { return of(w).canBecomeKey; }
  bool isKey(Window w) const override { return w == key; }
  bool hasScreen(Window w) const override { return of(w).screen; }
  // Moves the key window, so a test can read from key which window the presenter chose.
  void makeKeyAndOrderFront(Window w) override { key = w; }
  bool canStart(const QString&) const override { return routeListens; }
  // Records the URL even when the answer is false, so started counts attempts and not successes.
  bool start(const QUrl& url) override {
    started.push_back(url);
    return starts;
  }
};

// The "BrowserLogin" messages logged while it lives.
class BrowserLoginLog {
 public:
  // The lines are static and outlast each test, so they are emptied before a new recording begins.
  BrowserLoginLog() {
    lines().clear();
    // Qt takes a plain function pointer here, so the lambda can capture nothing and has to reach
    // the lines through a static function.
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      // Messages of other categories are dropped while this handler is installed; they are not
      // passed to the previous one.
      if (QByteArrayView(context.category) != "BrowserLogin") return;
      // Whatever is not a warning is labelled as info.
      lines().push_back((type == QtWarningMsg ? "warning: " : "info: ") + message);
    });
  }
  // Puts the earlier handler back, so later tests log as before.
  ~BrowserLoginLog() { qInstallMessageHandler(previous_); }
  static std::vector<QString>& lines() {
    static std::vector<QString> all;
    return all;
  }

 private:
  QtMessageHandler previous_;
};

// The outcome of one presentation, filled in by presentInto through a reference that has to stay
// valid until the task ends.
struct Presentation {
  std::optional<QString> callback;
  std::optional<AdapterKind> failure;
  bool finished = false;
};

QCoro::Task<> presentInto(SystemBrowserPresenter& presenter, Presentation& presentation) {
  try {
    presentation.callback =
        co_await presenter.present(QUrl("https://idp.example.com/authorize?state=s"), "com.glimmerfold.pallimer.login");
  } catch (const BrowserLoginAdapterError& error) {
    presentation.failure = error.kind();
  }
  presentation.finished = true;
}

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::coreApplication(); }

  // The presenter shares ownership of the desktop, and the plain reference below lets tests change
  // it while the presenter is using it.
  std::shared_ptr<FakeDesktop> shared = std::make_shared<FakeDesktop>();
  FakeDesktop& desktop = *shared;
  // Declared before the presenter and so destroyed after it, because the presenter's destructor
  // may still withdraw its registration.
  BrowserCallbackInbox inbox;
  BrowserLoginLog log;
  SystemBrowserPresenter presenter{shared, inbox};
};

// Checks the order of preference for the anchor window, then the refusal when no window is
// suitable.
TEST_F(PresenterTest, ChoosesTheKeyThenTheMainThenTheFirstUsableWindow) {
  // The hidden and the tool window stand ahead of the usable one in the list, so the last case
  // passes only if both are skipped.
  auto& hidden = desktop.add();
  hidden.visible = false;
  auto& tool = desktop.add();
  tool.canBecomeKey = false;
  auto& usable = desktop.add();
  auto& main = desktop.add();
  auto& key = desktop.add();

  struct Case {
    QObject* key;
    QObject* main;
    QObject* chosen;
  };
  const Case cases[] = {
      {&key.object, &main.object, &key.object},
      {nullptr, &main.object, &main.object},
      {nullptr, nullptr, &usable.object},
  };
  for (const Case& c : cases) {
    desktop.key = c.key;
    desktop.main = c.main;
    Presentation presentation;
    auto task = presentInto(presenter, presentation);
    // Can be checked without turning the loop, since present() raises the window before it first
    // suspends.
    EXPECT_EQ(desktop.key, c.chosen) << "the chosen window is brought to the front";
    // Ends the presentation; otherwise the next case would be refused with loginInProgress.
    presenter.cancel();
    ASSERT_TRUE(runUntil([&] { return presentation.finished; }));
    EXPECT_EQ(presentation.failure, AdapterKind::cancelled);
  }
  // The last case left the usable window as key. It is about to be removed, and as key window it
  // would be chosen without any check.
  desktop.key = nullptr;
  desktop.main = nullptr;
  // Keeps only the first two windows, one hidden and one that cannot become key.
  desktop.list.erase(desktop.list.begin() + 2, desktop.list.end());
  Presentation none;
  auto task = presentInto(presenter, none);
  // The refusal is thrown before any suspension, so the task is finished as soon as the call
  // returns.
  ASSERT_TRUE(none.finished);
  EXPECT_EQ(none.failure, AdapterKind::presentationUnavailable);
  EXPECT_EQ(log.lines().back(), "warning: browser-auth presentation rejected because no app window is available");
}

// Runs a successful presentation, one refused because it overlaps, one whose browser does not
// start and a cancel with nothing under way, then compares the whole log line by line.
TEST_F(PresenterTest, LogsEachStepAndHandsOverTheCallback) {
  desktop.add();
  // Set as main but not as key, which is why the first attempt logs key=false and then
  // anchorKey=true.
  desktop.main = &desktop.list[0]->object;
  Presentation rejected;
  { desktop.list[0]->visible = true; }
  Presentation first;
  auto task = presentInto(presenter, first);
  // Refused at once, and without taking an attempt number.
  auto busy = presentInto(presenter, rejected);
  EXPECT_EQ(rejected.failure, AdapterKind::loginInProgress);
  EXPECT_FALSE(inbox.deliver("other.scheme:/oauth/callback?x=1")) << "another scheme is dropped";
  // Delivery returns before the caller has resumed, so the result is awaited on the loop below.
  EXPECT_TRUE(inbox.deliver("com.glimmerfold.pallimer.login:/oauth/callback?code=c&state=s"));
  ASSERT_TRUE(runUntil([&] { return first.finished; }));
  EXPECT_EQ(first.callback, "com.glimmerfold.pallimer.login:/oauth/callback?code=c&state=s");
  // Completing the presentation withdrew its registration, so a second callback finds no receiver.
  EXPECT_FALSE(inbox.deliver("com.glimmerfold.pallimer.login:/oauth/callback?late=1")) << "nobody waits any more";
  // The refused presentation opened no page.
  ASSERT_EQ(desktop.started.size(), 1u);

  // From here on opening the page fails, which ends a presentation without any callback.
  desktop.starts = false;
  Presentation unstarted;
  auto second = presentInto(presenter, unstarted);
  EXPECT_EQ(unstarted.failure, AdapterKind::browserUnavailable);
  // The failed start already cleaned up, so this only writes the line with attempt=0 and
  // sessionPresent=false.
  presenter.cancel();

  // The order is part of the check. The refused call is logged between the steps of attempt 1, and
  // the next presentation is number 2. Attempt 2 begins with key=true and appActive=true because
  // the first one left the window and the application that way.
  const std::vector<QString> expected = {
      "info: browser-auth attempt=1 selected anchor visible=true key=false onScreen=true appActive=false",
      "info: browser-auth attempt=1 activated appActive=true anchorKey=true",
      "info: browser-auth attempt=1 request configured canStart=true started=true",
      "warning: browser-auth presentation rejected because another session is active",
      "info: browser-auth attempt=1 completion callbackPresent=true errorDomain=none errorCode=0 current=true",
      "info: browser-auth attempt=2 selected anchor visible=true key=true onScreen=true appActive=true",
      "info: browser-auth attempt=2 activated appActive=true anchorKey=true",
      "info: browser-auth attempt=2 request configured canStart=true started=false",
      "info: browser-auth attempt=0 local cancellation sessionPresent=false",
  };
  EXPECT_EQ(log.lines(), expected);
  // No part of a URL may reach the log. The comparison is case-sensitive, so the regular
  // "errorCode=" does not count as "code=".
  for (const QString& line : log.lines())
    EXPECT_FALSE(line.contains("code=") || line.contains("https:")) << line.toStdString();
}

// A completion with a foreign id must be logged and otherwise ignored, while the real presentation
// goes on and can still be cancelled.
TEST_F(PresenterTest, AStaleCompletionDisturbsNothing) {
  desktop.add();
  Presentation presentation;
  auto task = presentInto(presenter, presentation);
  // The 7 differs from the running attempt 1, so the log shows that the line prints the number
  // passed in.
  presenter.complete(QUuid::createUuid(), 7, QString("x:/y"), std::nullopt);
  // A wrongly posted resumption would run here, before the check that nothing has finished.
  QCoreApplication::processEvents();
  EXPECT_FALSE(presentation.finished);
  EXPECT_EQ(log.lines().back(),
            "info: browser-auth attempt=7 completion callbackPresent=true errorDomain=none errorCode=0 current=false");
  presenter.cancel();
  ASSERT_TRUE(runUntil([&] { return presentation.finished; }));
  // The caller is still resumed after the stale completion, so its continuation was not used up.
  EXPECT_EQ(presentation.failure, AdapterKind::cancelled);
  EXPECT_EQ(log.lines().back(), "info: browser-auth attempt=1 local cancellation sessionPresent=true");
}

// Relies on no platform being installed at this point, which is why a test that installs one has
// to put the earlier one back.
TEST(BrowserPresentationPlatformTest, AProcessWithoutADesktopHasNoWindow) {
  platform::testing::coreApplication();
  BrowserCallbackInbox inbox;
  SystemBrowserPresenter presenter(BrowserPresentationPlatform::installed(), inbox);
  Presentation presentation;
  auto task = presentInto(presenter, presentation);
  // The failure is there without turning the loop, because present() throws before it suspends.
  EXPECT_EQ(presentation.failure, AdapterKind::presentationUnavailable);
}

// A presenter made before the application installs its desktop keeps the one it was given: the
// install must not free it underneath (the address sanitizer reports such a use after free).
TEST(BrowserPresentationPlatformTest, APresenterOutlivesTheInstallOfAnotherDesktop) {
  platform::testing::coreApplication();
  BrowserCallbackInbox inbox;
  // Kept so that the platform found here can be put back at the end.
  const std::shared_ptr<BrowserPresentationPlatform> before = BrowserPresentationPlatform::installed();
  // Gets no windows. Apart from the installed slot, only the presenter made next will hold it.
  BrowserPresentationPlatform::install(std::make_shared<FakeDesktop>());
  SystemBrowserPresenter presenter(BrowserPresentationPlatform::installed(), inbox);
  const auto later = std::make_shared<FakeDesktop>();
  later->add();
  // Releases the slot's reference to the first desktop, leaving the presenter as its only owner.
  BrowserPresentationPlatform::install(later);
  Presentation presentation;
  auto task = presentInto(presenter, presentation);
  // The later desktop has a usable window, so this failure shows that the presenter still asks the
  // earlier one.
  EXPECT_EQ(presentation.failure, AdapterKind::presentationUnavailable) << "the earlier desktop has no window";
  EXPECT_TRUE(later->started.empty());
  // The installed platform is shared by the whole process, so other tests would otherwise see this
  // fake desktop.
  BrowserPresentationPlatform::install(before);
}

}  // namespace
}  // namespace pallimer
