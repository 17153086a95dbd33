// Whether translucent windows show what lies behind them, asked of a private X server (Xvfb): not
// on the bare server, and yes while another client holds the compositing manager's selection, as a
// compositing manager does. Needs Xvfb and xdotool; without them the test is skipped.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "ui/note_views/tests/x_server.h"
#include "ui/toolkit/window_translucency.h"

namespace pallimer::toolkit {
namespace {

using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("window_translucency_x11"));

// Another client on the server, standing in for a compositing manager: it owns _NET_WM_CM_S0
// through a window of its own until it stops. It gives the selection up before it disconnects: the
// server handles a disconnection whenever it next reads the client's socket, so a question asked
// right after xcb_disconnect could still find it the owner.
class CompositingManager {
 public:
  CompositingManager() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t owner = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const QByteArray name("_NET_WM_CM_S0");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    selection_ = atom->atom;
    std::free(atom);
    xcb_set_selection_owner(connection_, owner, selection_, XCB_CURRENT_TIME);
    roundTrip();
  }
  ~CompositingManager() {
    xcb_set_selection_owner(connection_, XCB_NONE, selection_, XCB_CURRENT_TIME);
    roundTrip();
    xcb_disconnect(connection_);
  }

 private:
  // Returns once the server has handled every request sent before it, so that others who ask next
  // see the selection as it was left.
  void roundTrip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_atom_t selection_ = XCB_NONE;
};

TEST(WindowTranslucency, ShowsOnlyWhileACompositingManagerRuns) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  EXPECT_FALSE(translucentWindowsShow());
  {
    CompositingManager manager;
    EXPECT_TRUE(translucentWindowsShow());
  }
  EXPECT_FALSE(translucentWindowsShow());
}

}  // namespace
}  // namespace pallimer::toolkit
