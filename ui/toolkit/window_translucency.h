// Whether a top-level window's transparent pixels show what lies behind it. On X11 that takes a
// compositing manager (the owner of the screen's _NET_WM_CM_S<n> selection); without one they are
// drawn black, so a rounded panel must be drawn opaque there. Other platforms compose windows
// themselves (Wayland) or draw them into images (offscreen). Asked afresh each time: a compositing
// manager can start or stop while the application runs.
#pragma once

namespace pallimer::toolkit {

bool translucentWindowsShow();

}  // namespace pallimer::toolkit
