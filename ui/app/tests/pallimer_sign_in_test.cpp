// Signing in through the application as the program builds it: PallimerApp over an Info.json that
// turns account features on and names the fake account and sync services (all TLS from a test CA),
// the process's own account environment and Secret Service keychain, the notes window and the
// settings window's account pane clicked with QTest. The browser is a fake that fetches the
// authorization page and hands the redirect back the way a desktop browser does: by starting the
// real `pallimer` with the callback URL, which passes it on to this running application.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QProcess>
#include <QResource>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include "app/account_client/testing/fake_account_service.h"
#include "app/account_settings/testing/account_service_bundle.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/fake_sync_provisioning_service.h"
#include "platform/http/network_http_client.h"
#include "platform/testing/run_until.h"
#include "platform/testing/secret_service_session.h"
#include "platform/testing/test_certificate_authority.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/tests/app_folders.h"
#include "ui/app/tests/signing_in_browser.h"
#include "ui/app/tests/sync_route.h"
#include "ui/settings/settings_view.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::runUntil;
using testing::kFirstSyncRoute;

// Registers the values as the application's ":/Info.json", compiled by rcc as the program's own
// bundle is; the resource file goes into `folder`. Its path, or none when that failed.
std::optional<QString> registerBundle(const QJsonObject& values, const QString& folder) {
  const QString json = folder + QStringLiteral("/Info.json");
  const QString collection = folder + QStringLiteral("/bundle.qrc");
  const QString compiled = folder + QStringLiteral("/bundle.rcc");
  std::ofstream(json.toStdString()) << QJsonDocument(values).toJson().toStdString();
  std::ofstream(collection.toStdString()) << "<RCC><qresource prefix=\"/\"><file>Info.json</file></qresource></RCC>";
  QProcess rcc;
  rcc.start(QStringLiteral(PALLIMER_RCC), {QStringLiteral("--binary"), collection, QStringLiteral("-o"), compiled});
  if (!rcc.waitForFinished() || rcc.exitCode() != 0 || !QResource::registerResource(compiled)) return std::nullopt;
  return compiled;
}

class PallimerSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::SecretServiceSession::shared().available()) {
      GTEST_SKIP() << platform::testing::SecretServiceSession::shared().whyUnavailable();
    }
    QJsonObject bundle = testing::accountServiceBundle(QString::fromStdString(accounts.origin()),
                                                       QString::fromStdString(sync.origin()));
    bundle.insert(QStringLiteral("PallimerAccountFeatures"), true);
    bundleResource = registerBundle(bundle, folders.config());
    ASSERT_TRUE(bundleResource);
    // The engine trusts the sync service through the file, the application's clients through Qt's
    // default configuration.
    caFile = folders.config() + QStringLiteral("/test-ca.pem");
    std::ofstream(caFile.toStdString()) << authority.certificatePem();
    setenv("VASKMERE_CA_FILE", caFile.toLocal8Bit().constData(), 1);
    QSslConfiguration tls = previousTLS;
    tls.addCaCertificates({testCA()});
    QSslConfiguration::setDefaultConfiguration(tls);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    remotes.serve(kFirstSyncRoute, accounts.appleAccountUser());
  }
  void TearDown() override {
    app.reset();
    finishCancelledWork();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QSslConfiguration::setDefaultConfiguration(previousTLS);
    unsetenv("VASKMERE_CA_FILE");
    if (bundleResource) QResource::unregisterResource(*bundleResource);
  }

  QSslCertificate testCA() const { return QSslCertificate(QByteArray::fromStdString(authority.certificatePem())); }

  // As the browser's scheme handler does: a later start of the program with the callback URL.
  void startProgramWith(const QString& callbackURL) {
    auto* later = new QProcess(qApp);
    later->setProcessEnvironment(folders.environment());
    later->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(later, &QProcess::finished, later, [this, later](int code, QProcess::ExitStatus status) {
      laterStartsSucceeded = laterStartsSucceeded && status == QProcess::NormalExit && code == 0;
      ++laterStartsFinished;
      later->deleteLater();
    });
    later->start(QStringLiteral(PALLIMER_EXECUTABLE), {callbackURL});
  }

  testing::AppFolders folders;
  platform::testing::TestCertificateAuthority authority;
  testing::FakeAccountService accounts{authority.issueServerIdentity()};
  testing::FakeSyncProvisioningService sync{authority.issueServerIdentity(), accounts};
  testing::AccountSyncRemotes remotes{sync.server(), true, accounts, folders.data().toStdString()};
  platform::SteadyClock clock;
  platform::NetworkHttpClient http{clock, {testCA()}};
  SigningInBrowser browser{http, [this](const QString& callbackURL) { startProgramWith(callbackURL); }};
  std::optional<QString> bundleResource;
  QString caFile;
  // Restored by the teardown, which also runs after a skip.
  const QSslConfiguration previousTLS = QSslConfiguration::defaultConfiguration();
  int laterStartsFinished = 0;
  bool laterStartsSucceeded = true;
  std::unique_ptr<PallimerApp> app;
};

TEST_F(PallimerSignIn, SignsInThroughThePaneAndSyncsTheLibrary) {
  // As main builds it.
  app = std::make_unique<PallimerApp>(QStringList{QStringLiteral("pallimer")}, folders.folders());
  ASSERT_TRUE(app->listenForLaterStarts(folders.socket()));
  app->openNotesWindow();
  ASSERT_TRUE(runUntil([&] { return app->store().isDatabaseReady(); }));
  AccountSettingsModel& model = app->accountSettings();
  ASSERT_TRUE(model.isConfigurationAvailable());
  ASSERT_TRUE(runUntil([&] { return model.initialCheck() != InitialCheck::checking; }));
  app->openSettings();
  auto* signIn = app->settingsWindow()->findChild<QAbstractButton*>(QStringLiteral("account-sign-in"));
  ASSERT_NE(signIn, nullptr);
  ASSERT_TRUE(runUntil([&] { return signIn->isVisible() && signIn->isEnabled(); }));
  QApplication::setActiveWindow(app->settingsWindow());
  QTest::mouseClick(signIn, Qt::LeftButton);

  ASSERT_TRUE(runUntil(
      [&] {
        return model.sessionSnapshot().status == AccountSessionStatus::signedIn &&
               model.syncPresentation().kind == AccountSyncPresentation::Kind::synced;
      },
      60s));
  EXPECT_EQ(laterStartsFinished, 1);
  EXPECT_TRUE(laterStartsSucceeded);
}

}  // namespace
}  // namespace pallimer
