// The process entry: hands the URL arguments to a running Pallimer when there is one, else starts
// the application with its notes window and routes every quit through the termination gate. A
// start that names its library with --database is about that library alone: the process that has
// it open takes the start, else this one opens it, beside a Pallimer running on another library. A
// library open in another Pallimer process is never opened a second time: the links go to that
// process when it answers, else the start ends with a message.
#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <csignal>

#include "app/note_store/note_store.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/library_instance_lock.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/quit_signals.h"
#include "ui/app/single_instance.h"
#include "ui/toolkit/light_palette.h"

namespace {

Q_LOGGING_CATEGORY(startLog, "pallimer.start")

constexpr auto kLibraryTakenMessage = "This library is open in another Pallimer window.";

// The library a start asks for: the --database file, else the default library.
struct LibraryRequest {
  // The start names its library with --database, well formed or not.
  bool named = false;
  // The library file this start opens; none when the --database option is malformed, as then
  // nothing opens.
  std::optional<QString> path;
};

LibraryRequest requestedLibrary(const QStringList& arguments, const platform::ApplicationFolders& folders) {
  try {
    const bool named = pallimer::NoteStore::explicitDatabaseURL(arguments).has_value();
    return {named, pallimer::NoteStore::defaultDatabaseURL(arguments, folders).toLocalFile()};
  } catch (const pallimer::NoteStore::DatabasePathError&) {
    return {true, std::nullopt};
  }
}

// Where this process takes later starts, to be recorded in its library's lock: the application's
// socket, else, while another process has that one, the library's own, which the starts naming this
// library find through the lock.
std::optional<QString> listenForLaterStarts(pallimer::PallimerApp& app, const std::optional<QString>& socket,
                                            const std::optional<QString>& library) {
  if (socket && app.listenForLaterStarts(*socket)) return socket;
  if (!library) return std::nullopt;
  const std::optional<QString> own =
      pallimer::SingleInstance::librarySocketPath(pallimer::LibraryInstanceLock::lockPath(*library));
  if (own && app.listenForLibraryStarts(*own)) return own;
  return std::nullopt;
}

void showLibraryTaken() {
  qCWarning(startLog, "%s", kLibraryTakenMessage);
  QMessageBox alert(QMessageBox::Warning, QStringLiteral("Pallimer"), QString::fromLatin1(kLibraryTakenMessage),
                    QMessageBox::Ok);
  alert.exec();
}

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
  // A write past the file size limit fails like a full disk, with the edits still on screen and
  // the library as the engine left it after a failed write, instead of ending the process mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pallimer"));
  QApplication::setApplicationVersion(QStringLiteral(PALLIMER_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("pallimer"));
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QApplication::arguments();
  const QList<QUrl> urls = urlArguments(arguments);
  const platform::ApplicationFolders folders =
      platform::ApplicationFolders::fromEnvironment(QProcessEnvironment::systemEnvironment());
  const LibraryRequest request = requestedLibrary(arguments, folders);
  const std::optional<QString> socket = pallimer::SingleInstance::socketPath();
  if (socket && !request.named && pallimer::SingleInstance::handOver(*socket, urls)) return 0;

  // Another process, with a runtime folder of its own or on this library beside a running
  // application, may hold the library: it takes the links, or the library stays its own.
  const std::optional<QString>& library = request.path;
  std::optional<pallimer::LibraryInstanceLock> libraryLock;
  if (library) {
    libraryLock = pallimer::LibraryInstanceLock::take(*library);
    if (!libraryLock) {
      const std::optional<QString> holder = pallimer::LibraryInstanceLock::holderSocket(*library);
      if (holder && pallimer::SingleInstance::handOver(*holder, urls)) return 0;
      showLibraryTaken();
      return 1;
    }
  }

  // Before anything opens the library: a quit signal from now on waits for the event loop and goes
  // through the termination gate instead of ending the process mid-write.
  pallimer::QuitSignals quitSignals;
  pallimer::toolkit::applyLightFusionLook(application);
  int status = 0;
  {
    pallimer::PallimerApp app(arguments, folders);
    const std::optional<QString> listening = listenForLaterStarts(app, socket, library);
    if (listening && libraryLock) libraryLock->announce(*listening);
    pallimer::AppDelegate& delegate = app.delegate();
    QObject::connect(&quitSignals, &pallimer::QuitSignals::quitRequested, &delegate,
                     &pallimer::AppDelegate::requestQuit);

    // A first start's note link waits for the store like any other; a callback goes to the inbox.
    if (!urls.isEmpty()) delegate.openURLs(urls);
    app.openNotesWindow();
    status = QApplication::exec();
  }
  pallimer::finishCancelledWork();
  return status;
}
