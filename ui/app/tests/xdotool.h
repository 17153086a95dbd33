// Real key and mouse events and window searches on the tests' private X server (x_server.h), through
// xdotool, for tests that drive the executable in a process of its own.
#pragma once

#include <functional>
#include <optional>

#include <QProcess>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/testing/run_until.h"

namespace pallimer::testing {

inline QString xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  EXPECT_TRUE(tool.waitForFinished(15'000)) << arguments.join(' ').toStdString();
  QTest::qWait(150);
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows that the search criteria find, or nothing when the search failed: xdotool
// stops at an X error when a window closes while it reads the window tree (as windows do while the
// application starts and quits) and then prints what an empty search prints.
inline std::optional<QStringList> searchVisible(const QStringList& criteria) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), QStringList{"search", "--onlyvisible"} + criteria);
  EXPECT_TRUE(tool.waitForFinished(15'000)) << criteria.join(' ').toStdString();
  if (tool.readAllStandardError().contains("X Error")) return std::nullopt;
  return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The visible windows whose whole name is title.
inline std::optional<QStringList> visibleWindows(const QString& title) {
  return searchVisible({"--name", "^" + title + "$"});
}

// The first window of the search that `wanted` takes (when given), once there is one; empty if none
// comes. What a search found is kept: runUntil asks once more at its end, and that search may fail.
inline QString firstWindow(const std::function<std::optional<QStringList>()>& search,
                           const std::function<bool(const QString&)>& wanted = {}) {
  QString found;
  platform::testing::runUntil([&] {
    if (!found.isEmpty()) return true;
    for (const QString& window : search().value_or(QStringList())) {
      if (!wanted || wanted(window)) {
        found = window;
        break;
      }
    }
    if (found.isEmpty()) QTest::qWait(50);
    return !found.isEmpty();
  });
  return found;
}

// The first visible window whose whole name is title and that `wanted` takes (when given), once
// there is one; empty if none comes.
inline QString visibleWindow(const QString& title, const std::function<bool(const QString&)>& wanted = {}) {
  return firstWindow([&] { return visibleWindows(title); }, wanted);
}

// Whether no visible window's whole name is title, once none is.
inline bool noVisibleWindow(const QString& title) {
  bool none = false;
  platform::testing::runUntil([&] {
    if (none) return true;
    const auto windows = visibleWindows(title);
    none = windows && windows->isEmpty();
    if (!none) QTest::qWait(50);
    return none;
  });
  return none;
}

}  // namespace pallimer::testing
