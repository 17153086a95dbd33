#pragma once
// The note store benchmarks' shared setting: the event loop run until a condition holds (a
// benchmark waits as long as it takes), and a store on a library file with a fake clock, ready.
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace benchnotes {

inline void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

struct ReadyStore {
  platform::testing::FakeClock clock;
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  // A build without an analytics identifier: every event is dropped.
  pallimer::Analytics analytics{pallimer::AnalyticsBuildContext{}, defaults};
  std::unique_ptr<pallimer::NoteStore> store;

  explicit ReadyStore(const std::string& path) {
    platform::testing::coreApplication();
    pallimer::NoteStoreEnvironment environment;
    environment.clock = &clock;
    environment.analytics = &analytics;
    store = std::make_unique<pallimer::NoteStore>(std::move(environment),
                                                  QUrl::fromLocalFile(QString::fromStdString(path)), false);
    runUntil([&] { return store->isDatabaseReady(); });
  }
};

}  // namespace benchnotes
