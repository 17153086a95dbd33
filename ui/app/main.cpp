// The process entry: hands the URL arguments to a running Pallimer when there is one, else starts
// the application with its notes window and routes every quit through the termination gate.
#include <QApplication>

#include "platform/async/cancelled_work.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/quit_signals.h"
#include "ui/app/single_instance.h"
#include "ui/toolkit/light_palette.h"

namespace {

// Arguments that are not options: the note link or browser login callback a desktop entry passes
// as %u.
QList<QUrl> urlArguments(const QStringList& arguments) {
  QList<QUrl> urls;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--database")) {
      ++i;
      continue;
    }
    if (arguments[i].startsWith(u'-')) continue;
    urls.push_back(QUrl(arguments[i]));
  }
  return urls;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pallimer"));
  QApplication::setApplicationVersion(QStringLiteral(PALLIMER_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("pallimer"));
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QApplication::arguments();
  const QList<QUrl> urls = urlArguments(arguments);
  const std::optional<QString> socket = pallimer::SingleInstance::socketPath();
  if (socket && pallimer::SingleInstance::handOver(*socket, urls)) return 0;

  // Before anything opens the library: a quit signal from now on waits for the event loop and goes
  // through the termination gate instead of ending the process mid-write.
  pallimer::QuitSignals quitSignals;
  pallimer::toolkit::applyLightFusionLook(application);
  int status = 0;
  {
    pallimer::PallimerApp app(arguments,
                              platform::ApplicationFolders::fromEnvironment(QProcessEnvironment::systemEnvironment()));
    if (socket) app.listenForLaterStarts(*socket);
    pallimer::AppDelegate& delegate = app.delegate();
    QObject::connect(&quitSignals, &pallimer::QuitSignals::quitRequested, &delegate,
                     &pallimer::AppDelegate::requestQuit);

    // A first start's note link waits for the store like any other; a callback goes to the inbox.
    if (!urls.isEmpty()) delegate.openURLs(urls);
    app.openNotesWindow();
    status = QApplication::exec();
  }
  platform::finishCancelledWork();
  return status;
}
