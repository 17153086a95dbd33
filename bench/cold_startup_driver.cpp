// One start of a notes program per process, for bench/cold_startup.sh: the application itself, or a
// plain Qt program that shows the same notes from an ordinary SQLite file through the application's
// document decoder. Each prints the wall clock (nanoseconds since the epoch) when its list first
// painted with notes in it and when it was asked to quit; the script times the process around them.
//   cold_startup_driver make <dir> <notes> <commits>   the library and its plain SQLite copy
//   cold_startup_driver app <library> <folder>         the application, its settings under folder
//   cold_startup_driver plain <sqlite file>            the plain program
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QStringListModel>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "edited_notes_library.h"
#include "stock_notes_file.h"
#include "ui/app/app_delegate.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/content_view.h"
#include "ui/app/notes_window.h"
#include "ui/app/pallimer_app.h"
#include "ui/notes_window/sidebar_view.h"

namespace {

using namespace benchnotes;

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Calls painted once, at the first paint of the widget after hasRows holds.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget& widget, std::function<bool()> hasRows, std::function<void()> painted)
      : hasRows_(std::move(hasRows)), painted_(std::move(painted)) {
    widget.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_ && hasRows_()) {
      done_ = true;
      watched->removeEventFilter(this);
      // After the paint has reached the screen, not before it is drawn.
      QTimer::singleShot(0, [this] { painted_(); });
    }
    return false;
  }

 private:
  std::function<bool()> hasRows_;
  std::function<void()> painted_;
  bool done_ = false;
};

int make(const std::string& dir, int noteCount, int commitCount) {
  char name[] = "cold_startup_driver";
  int argc = 1;
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  const auto list = writeEditedNotesLibrary(dir + "/notes-" + std::to_string(noteCount) + ".vaskmere", noteCount,
                                            commitCount);
  stockNotesFile(dir + "/notes-" + std::to_string(noteCount) + ".sqlite3", list);
  return 0;
}

int startApp(int argc, char** argv, const QString& library, const QString& folder) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    pallimer::PallimerApp app({"pallimer", "--database", library}, platform::ApplicationFolders{folder, folder, folder});
    QObject::connect(&app.delegate(), &pallimer::AppDelegate::terminate, &application, &QApplication::quit);
    app.openNotesWindow();
    auto& timeline = app.notesWindow()->content().sidebar().timeline();
    FirstPaint first(*timeline.viewport(), [&] { return timeline.model()->rowCount() > 0; }, [&] {
      std::printf("painted %lld\n", nowNs());
      std::printf("quitting %lld\n", nowNs());
      std::fflush(stdout);
      app.delegate().requestQuit();
    });
    status = QApplication::exec();
  }
  pallimer::finishCancelledWork();
  return status;
}

// What a plain program does: every note read, decoded and shown by its first line, newest first.
int startPlain(int argc, char** argv, const std::string& file) {
  QApplication application(argc, argv);
  QStringList titles;
  {
    StockFile stock;
    stock.api.open(file.c_str(), &stock.db, 0x1 /* read-only */, nullptr);
    SqlStmt* select = prepareOrDie(stock.api, stock.db,
                                   "SELECT document FROM notes WHERE archived_at IS NULL ORDER BY updated_at DESC");
    while (stock.api.step(select) == 100) {
      const auto* text = reinterpret_cast<const char*>(stock.api.column_text(select, 0));
      const auto decoded = document::SemanticDocumentCodec::decodeStored(
          std::string_view(text, static_cast<std::size_t>(stock.api.column_bytes(select, 0))));
      if (!decoded) continue;
      const QString plain = QString::fromStdString(decoded->plainText());
      titles.push_back(plain.section(u'\n', 0, 0));
    }
    stock.api.finalize(select);
  }
  QStringListModel model(titles);
  QMainWindow window;
  auto* list = new QListView(&window);
  list->setUniformItemSizes(true);
  list->setModel(&model);
  window.setCentralWidget(list);
  window.resize(1280, 900);
  FirstPaint first(*list->viewport(), [&] { return model.rowCount() > 0; }, [&] {
    std::printf("painted %lld\n", nowNs());
    std::printf("quitting %lld\n", nowNs());
    std::fflush(stdout);
    window.close();
    QApplication::quit();
  });
  window.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "app" && argc == 4) return startApp(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  if (mode == "plain" && argc == 3) return startPlain(argc, argv, argv[2]);
  std::fprintf(stderr, "usage: %s make <dir> <notes> <commits> | app <library> <folder> | plain <sqlite file>\n", argv[0]);
  return 2;
}
