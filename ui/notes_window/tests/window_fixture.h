// A note store on the fake library with its harness, the window's pane focus, and helpers to show
// a pane in a real, active window on the offscreen platform and to open a real library file.
#pragma once

#include <QApplication>
#include <QTest>
#include <memory>

#include "app/note_store/tests/note_store_fixture.h"
#include "ui/notes_window/pane_focus.h"

namespace pallimer::testing {

// Lets queued work (next-turn scrolls, deferred deletions, focus changes) run.
inline void settleWidgets() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

inline void showActive(QWidget& widget, QSize size) {
  widget.resize(size);
  widget.show();
  QApplication::setActiveWindow(&widget);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  settleWidgets();
}

// A note created `second` seconds after a fixed instant.
inline document::Note noteAt(std::string_view text, std::int64_t second, std::uint8_t idByte = 0) {
  document::Uuid::Bytes bytes{};
  bytes[0] = idByte;
  bytes[8] = static_cast<std::uint8_t>(second);
  bytes[9] = static_cast<std::uint8_t>(second >> 8);
  bytes[10] = static_cast<std::uint8_t>(second >> 16);
  bytes[15] = 1;
  const document::Uuid id(bytes);
  const document::NoteTime time(std::chrono::seconds(1'700'000'000 + second));
  return document::Note{id, document::SemanticDocument::legacy(text, id), time, time};
}

// A store on the real worker over a library file, its load finished.
inline std::unique_ptr<NoteStore> openLibrary(Harness& harness, const std::string& path) {
  auto store = std::make_unique<NoteStore>(harness.environment(noteDatabaseWorkerOpener()),
                                           QUrl::fromLocalFile(QString::fromStdString(path)), false);
  EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
  settleWidgets();
  return store;
}

struct StoreFixture {
  explicit StoreFixture(std::vector<document::Note> stored = {}) {
    harness.fake.library->stored = std::move(stored);
    store = harness.openStore();
  }
  int opened() const { return harness.events(AnalyticsEvent::Kind::noteOpened); }
  int searched() const { return harness.events(AnalyticsEvent::Kind::searchUsed); }

  Harness harness;
  std::unique_ptr<NoteStore> store;
  PaneFocus paneFocus;
};

}  // namespace pallimer::testing
