// The browser login's desktop on Qt Widgets: the key window is QApplication::activeWindow(), the
// main window the last top-level window that was active, the list QApplication::topLevelWidgets().
// A window can become key when it is an enabled window or dialog (no popup or tool tip) that does
// not show without activating. Bringing one to the front raises and activates it (Wayland may
// refuse); the page opens through QDesktopServices. The app shell installs it at start.
#pragma once

#include <functional>

namespace pallimer {

// Installs the Qt desktop for every system-browser presenter of the process. callbackRouteListens
// says whether callbacks can reach this process (its single-instance server listens).
void installQtBrowserPresentation(std::function<bool()> callbackRouteListens);

}  // namespace pallimer
