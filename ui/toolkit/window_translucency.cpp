#include "ui/toolkit/window_translucency.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace pallimer::toolkit {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

// The default screen of the display this process talks to.
int displayScreen() {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) return 0;
  std::free(host);
  return screen;
}

bool compositingManagerRuns(xcb_connection_t* connection) {
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(displayScreen());
  // Only an atom that exists: where none was ever made, no compositing manager ever ran.
  const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

}  // namespace

bool translucentWindowsShow() {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // The offscreen platform answers for X11 too, but without a connection.
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return true;
  return compositingManagerRuns(connection);
}

}  // namespace pallimer::toolkit
