// When the running executable's notes window takes typing, for tests that drive it under a private
// X server: a note link that names no note, handed over by a later start, raises the running
// application's alert only once its notes are loaded. Needs xdotool (xdotool.h).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include "platform/testing/run_until.h"
#include "ui/app/tests/xdotool.h"

namespace pallimer::testing {

inline const QString kLinkToNoNote = QStringLiteral("pallimer://note/abc");
inline const QString kUnknownLinkAlert = QStringLiteral("Link not recognized");

// Whether a later start in that environment handed the URLs over to the running process and ended.
inline bool handOver(const QProcessEnvironment& environment, const QStringList& urls) {
  QProcess later;
  later.setProcessEnvironment(environment);
  later.start(QStringLiteral(PALLIMER_EXECUTABLE), urls);
  if (!platform::testing::runUntil([&] { return later.state() == QProcess::NotRunning; })) return false;
  return later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0;
}

// Whether the notes are loaded: the link to no note raised its alert, which a click and Return
// (with or without a window manager to give it the keys) then took away.
inline bool notesLoaded(const QProcessEnvironment& environment) {
  if (!handOver(environment, {kLinkToNoNote})) return false;
  const QString alert = visibleWindow(kUnknownLinkAlert);
  if (alert.isEmpty()) return false;
  xdotool({"mousemove", "--window", alert, "10", "10", "click", "1"});
  xdotool({"key", "Return"});
  return noVisibleWindow(kUnknownLinkAlert);
}

}  // namespace pallimer::testing
