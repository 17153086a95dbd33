// Apple sign-in end to end on the offscreen desktop: the web provider without a presenter of its
// own, the Qt presentation platform, the fake identity provider and account service over TLS. No
// browser starts: the https handler fetches the authorization URL from the fake and hands the
// redirect it answers with to the callback inbox, as the desktop entry's handoff would.
#include <mutex>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDesktopServices>
#include <QSslCertificate>
#include <QUrlQuery>
#include <QWidget>

#include "app/account_client/enrollment_client.h"
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_client/testing/fake_service_answers.h"
#include "app/browser_login/browser_callback_inbox.h"
#include "app/browser_login/browser_presentation_platform.h"
#include "app/browser_login/web_apple_credential_provider.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/run_until.h"
#include "platform/testing/test_certificate_authority.h"
#include "ui/browser_login/qt_browser_presentation.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using platform::testing::runUntil;
using ProviderKind = AppleCredentialProviderError::Kind;

const QString kNonce = QString(64, 'c');
constexpr const char* kClientID = "com.glimmerfold.Pallimer";
constexpr const char* kRedirect = "com.glimmerfold.pallimer.login:/oauth/callback";

const platform::testing::TestCertificateAuthority& authority() {
  // One authority serves the whole process, so the fake server's certificate and the client's
  // trusted root come from the same key.
  static const platform::testing::TestCertificateAuthority ca;
  return ca;
}

QList<QSslCertificate> testCA() { return {QSslCertificate(QByteArray::fromStdString(authority().certificatePem()))}; }

// Every message logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The captured lines are static and outlive the object, so a new capture has to drop those of
    // an earlier one.
    lines().clear();
    // Qt takes a plain function pointer here, so the lambda cannot capture anything and reaches
    // the lines and the mutex through static functions.
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
      // Qt calls the handler on whichever thread logs, so the list needs the lock.
      std::lock_guard lock(mutex());
      lines().push_back(QString::fromUtf8(context.category) + ": " + message);
    });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  std::vector<QString> all() const {
    std::lock_guard lock(mutex());
    return lines();
  }

 private:
  static std::vector<QString>& lines() {
    static std::vector<QString> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  QtMessageHandler previous_;
};

}  // namespace

// Stands in for the user's browser: fetches the page and follows its redirect back to this process.
class FakeBrowser : public QObject {
  Q_OBJECT
 public:
  explicit FakeBrowser(platform::HttpClient& http) : http_(http) {}

  // Applied to the callback before it is handed over.
  std::function<QString(QString)> alterCallback = [](QString url) { return url; };
  // When false, the page is still fetched but its callback is not delivered, which leaves the
  // login waiting.
  bool returns = true;
  int opened = 0;
  // Set before any delivery and also when `returns` is false, so a test can wait for the page to
  // be answered and deliver the callback itself later.
  std::optional<QString> lastCallback;

 public slots:
  // QDesktopServices calls this by the name given to setUrlHandler, so it must remain a slot
  // called open. The visit is not awaited and continues in the event loop.
  void open(const QUrl& url) {
    ++opened;
    visit(url);
  }

 private:
  // The URL is taken by value because the coroutine is still running after open returns and its
  // reference argument may be gone.
  QCoro::Task<> visit(QUrl url) {
    platform::HttpRequest request;
    request.url = url;
    const platform::HttpResponse response = co_await http_.send(std::move(request));
    lastCallback = alterCallback(QString::fromUtf8(response.header("Location")));
    if (returns) BrowserCallbackInbox::shared().deliver(*lastCallback);
  }

  platform::HttpClient& http_;
};

namespace {

// A finished request has set either the credential or the failure.
struct Outcome {
  std::optional<AppleCredential> credential;
  std::optional<ProviderKind> failure;
  bool finished = false;
};

// The provider and the outcome are held by reference and must outlive the task. Only provider
// errors are caught; any other exception leaves `finished` false, and the test's wait for it
// fails.
QCoro::Task<> credentialInto(AppleCredentialProvider& provider, Outcome& outcome) {
  try {
    outcome.credential = co_await provider.credential(kNonce);
  } catch (const AppleCredentialProviderError& error) {
    outcome.failure = error.kind();
  }
  outcome.finished = true;
}

// Gives each test its own fake service, client, browser and active window. A login runs from the
// provider through the installed desktop and the https handler to the fake browser, whose callback
// returns through the shared inbox.
class BrowserLoginEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installQtBrowserPresentation([] { return true; });
    // The handler applies to the whole process, so TearDown removes it before the browser member
    // is destroyed.
    QDesktopServices::setUrlHandler("https", &browser, "open");
    window.show();
    window.activateWindow();
    // Activation arrives through the event loop, and the login needs an active window to attach
    // to, so the test waits for it.
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &window; }));
  }
  void TearDown() override { QDesktopServices::unsetUrlHandler("https"); }

  BrowserLoginConfiguration configuration() const {
    return BrowserLoginConfiguration(QString::fromStdString(fake.origin()), kClientID, kRedirect, std::nullopt,
                                     BrowserLoginConfiguration::Flow::appleWeb);
  }
  Outcome signIn(WebAppleCredentialProvider& provider) {
    Outcome outcome;
    // The task object is kept until the outcome is finished, since the coroutine writes into the
    // local outcome.
    auto task = credentialInto(provider, outcome);
    EXPECT_TRUE(runUntil([&] { return outcome.finished; }));
    return outcome;
  }

  // The order of these members matters: the client uses the clock and the browser uses the client,
  // and destruction runs in reverse.
  testing::FakeAccountService fake{authority().issueServerIdentity()};
  platform::SteadyClock clock;
  platform::NetworkHttpClient http{clock, testCA()};
  FakeBrowser browser{http};
  QWidget window;
};

// Follows one sign-in to the end: the credential, what the fake service received, what was logged,
// and an enrollment that uses the credential.
TEST_F(BrowserLoginEndToEndTest, SignsInThroughTheBrowserAndEnrolls) {
  LogCapture log;
  WebAppleCredentialProvider provider(configuration(), nullptr, http, clock);
  const Outcome outcome = signIn(provider);
  // On failure this prints the number of the error kind, or that of `unavailable` when no provider
  // error was recorded.
  ASSERT_TRUE(outcome.credential) << int(outcome.failure.value_or(ProviderKind::unavailable));
  EXPECT_EQ(outcome.credential->userID.toStdString(), fake.appleSubject());

  const auto authorizations = fake.authorizations();
  ASSERT_EQ(authorizations.size(), 1u);
  EXPECT_EQ(authorizations[0].nonce, kNonce.toStdString());
  EXPECT_EQ(authorizations[0].redirectURI, kRedirect);
  const auto verifiers = fake.exchangedVerifiers();
  ASSERT_EQ(verifiers.size(), 1u);
  // The challenge sent with the authorization must be the base64url SHA-256 of the verifier sent
  // later with the code, which ties the two requests together as PKCE requires.
  EXPECT_EQ(testing::base64Url(testing::sha256(verifiers[0])), authorizations[0].challenge);

  // Copied before the enrollment starts, so the log checks cover the login alone.
  const std::vector<QString> lines = log.all();
  auto logged = [&](const QString& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  };
  EXPECT_TRUE(logged("BrowserLogin: browser-auth attempt=1 request configured canStart=true started=true"));
  EXPECT_TRUE(
      logged("BrowserLogin: browser-auth attempt=1 completion callbackPresent=true errorDomain=none "
             "errorCode=0 current=true"));
  // The state and the verifier are added to the fake's own list, and none of these values may
  // appear in any logged line.
  std::vector<std::string> secrets = fake.browserLoginSecrets();
  secrets.push_back(authorizations[0].state);
  secrets.push_back(verifiers[0]);
  for (const std::string& secret : secrets) EXPECT_FALSE(logged(QString::fromStdString(secret))) << secret;

  platform::MemoryKeychain keychain;
  KeychainStore store(keychain, "pallimer.test");
  // The keychain starts empty, so this creates a new device identity, which the session is
  // compared with below.
  const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
  const QString origin = QString::fromStdString(fake.origin());
  EnrollmentClient enrollment(origin, origin, http, std::nullopt, false);
  const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
  // The enrollment takes the challenge it has just fetched together with the token and code from
  // the browser login.
  const APISession session = awaitBlocking(enrollment.completeAppleEnrollment(
      preparation.challenge, outcome.credential->identityToken, outcome.credential->authorizationCode, identity));
  EXPECT_EQ(session.userID.toStdString(), fake.appleAccountUser());
  EXPECT_EQ(session.deviceID, identity.deviceID());
}

// Each block breaks one step of the login with a provider of its own, and a changed browser or
// window is put back afterwards so that the next block starts from a working setup.
TEST_F(BrowserLoginEndToEndTest, FailuresReachSignInAsProviderErrors) {
  {
    // The refusal comes back through the redirect as an ordinary callback and has to be reported
    // as a cancellation, not as a failure.
    fake.failNextAuthorization("access_denied");
    WebAppleCredentialProvider provider(configuration(), nullptr, http, clock);
    const Outcome outcome = signIn(provider);
    EXPECT_EQ(outcome.failure, ProviderKind::cancelled);
    EXPECT_EQ(AppleCredentialProviderError(*outcome.failure).errorDescription(), "Sign in was cancelled.");
  }
  {
    // A callback with state=abc arrives as state=xabc, so it no longer matches the request that
    // was sent.
    browser.alterCallback = [](QString url) { return url.replace("state=", "state=x"); };
    WebAppleCredentialProvider provider(configuration(), nullptr, http, clock);
    EXPECT_EQ(signIn(provider).failure, ProviderKind::invalidCredential);
    browser.alterCallback = [](QString url) { return url; };
  }
  // The token endpoint first answers with status 500, then with status 200 and an empty JSON
  // object padded to 30002 bytes; both must surface as the service being unavailable.
  for (const auto& answer : {platform::testing::LoopbackResponse::withStatus(500),
                             testing::json(200, "{" + std::string(30000, ' ') + "}")}) {
    fake.answerNext("/v1/apple/login/token", answer);
    WebAppleCredentialProvider provider(configuration(), nullptr, http, clock);
    EXPECT_EQ(signIn(provider).failure, ProviderKind::serviceUnavailable);
  }
  {
    // The hidden window is neither active nor a visible main window, so the login has nothing to
    // attach to.
    window.hide();
    WebAppleCredentialProvider provider(configuration(), nullptr, http, clock);
    EXPECT_EQ(signIn(provider).failure, ProviderKind::authorizationFailed);
    window.show();
    window.activateWindow();
  }
}

// The provider alone gets the fake clock; the HTTP client keeps the real one, so requests proceed
// normally while the login's time limit moves only when the test advances it.
TEST_F(BrowserLoginEndToEndTest, AnUnansweredLoginEndsByCancelOrTimeLimit) {
  platform::testing::FakeClock fakeClock;
  browser.returns = false;
  WebAppleCredentialProvider provider(configuration(), nullptr, http, fakeClock);

  Outcome cancelled;
  auto cancelledTask = credentialInto(provider, cancelled);
  // Once the callback is recorded, the browser has been opened and the login is waiting, so the
  // cancellation hits a running request.
  ASSERT_TRUE(runUntil([&] { return browser.lastCallback.has_value(); }));
  provider.cancelCredentialRequest();
  ASSERT_TRUE(runUntil([&] { return cancelled.finished; }));
  EXPECT_EQ(cancelled.failure, ProviderKind::cancelled);

  // Without the reset, the next wait would be met at once by the first login's callback.
  browser.lastCallback.reset();
  Outcome timedOut;
  auto timedOutTask = credentialInto(provider, timedOut);
  ASSERT_TRUE(runUntil([&] { return browser.lastCallback.has_value(); }));
  // The second request must fail by itself and leave the first one running, which the later wait
  // for `timedOut` confirms.
  Outcome overlapping = signIn(provider);
  EXPECT_EQ(overlapping.failure, ProviderKind::authorizationFailed) << "a second request while one runs";
  fakeClock.advance(300s);
  ASSERT_TRUE(runUntil([&] { return timedOut.finished; }));
  EXPECT_EQ(timedOut.failure, ProviderKind::authorizationFailed);
  EXPECT_TRUE(provider.adapter().isIdle());
  // This callback is well formed, but no login is waiting for it any more, so the inbox must
  // refuse it.
  EXPECT_FALSE(BrowserCallbackInbox::shared().deliver(*browser.lastCallback)) << "a late callback is dropped";
  // Neither login received its callback, so no code was exchanged.
  EXPECT_EQ(fake.exchangedVerifiers().size(), 0u);
}

// Checks the desktop's answers directly, without a login. The first four windows are judged while
// still hidden, since visibility is a separate question from being able to become key.
TEST(QtBrowserPresentationTest, OnlyWindowsAndDialogsThatActivateCanAnchor) {
  installQtBrowserPresentation([] { return false; });
  // Holding the shared pointer keeps the reference below valid for the whole test.
  const std::shared_ptr<BrowserPresentationPlatform> installed = BrowserPresentationPlatform::installed();
  BrowserPresentationPlatform& desktop = *installed;
  QWidget window;
  QWidget tool(nullptr, Qt::ToolTip);
  QWidget quiet;
  quiet.setAttribute(Qt::WA_ShowWithoutActivating);
  QWidget disabled;
  disabled.setEnabled(false);
  EXPECT_TRUE(desktop.canBecomeKey(&window));
  EXPECT_FALSE(desktop.canBecomeKey(&tool));
  EXPECT_FALSE(desktop.canBecomeKey(&quiet));
  EXPECT_FALSE(desktop.canBecomeKey(&disabled));
  // The installed route function returns false, so no scheme can start.
  EXPECT_FALSE(desktop.canStart("com.glimmerfold.pallimer.login"));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &window; }));
  EXPECT_EQ(desktop.keyWindow(), &window);
  EXPECT_EQ(desktop.mainWindow(), &window);
  EXPECT_TRUE(desktop.windows().contains(&window));
  EXPECT_TRUE(desktop.isVisible(&window) && desktop.hasScreen(&window) && desktop.isKey(&window));
}

}  // namespace
}  // namespace pallimer

#include "browser_login_end_to_end_test.moc"
