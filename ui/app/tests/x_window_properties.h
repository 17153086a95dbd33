// What the X server says of a top-level window, for tests that drive the executable under a private
// X server: whether it takes the keyboard focus, and whether it stands over the others on its own.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdlib>

#include <xcb/xcb.h>

namespace pallimer::testing {

// Whether the window takes the keyboard focus (its WM_HINTS say so, or say nothing about it): the
// recovery dialogs do; the progress panel, which shares their title and stands while a restore
// works, does not.
inline bool takesFocus(const QString& window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window.toUInt(), XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 2);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  bool takes = true;
  if (reply != nullptr && xcb_get_property_value_length(reply) >= 8) {
    const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    constexpr uint32_t kInputHint = 1;
    takes = (hints[0] & kInputHint) == 0 || hints[1] != 0;
  }
  std::free(reply);
  xcb_disconnect(connection);
  return takes;
}

// Whether the window bypasses the window manager (override-redirect), as menus do; windows,
// dialogs and panels are managed.
inline bool bypassesWindowManager(const QString& window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window.toUInt()), nullptr);
  const bool bypasses = attributes != nullptr && attributes->override_redirect != 0;
  std::free(attributes);
  xcb_disconnect(connection);
  return bypasses;
}

}  // namespace pallimer::testing
