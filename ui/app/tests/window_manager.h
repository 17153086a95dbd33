// A window manager (openbox, as light as they come) on the tests' private X server, for tests that
// need windows framed, placed, focused and closed as on a desktop: a GoogleTest environment added
// after the XServer's, so that it starts on that server and stops before it. Tests skip when
// openbox is missing.
#pragma once

#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include "platform/testing/run_until.h"
#include "ui/note_views/tests/x_server.h"

extern char** environ;

namespace pallimer::testing {

class WindowManager : public ::testing::Environment {
 public:
  void SetUp() override {
    installed_ = !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
    if (!installed_ || !XServer::ready()) return;
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
    running_ = platform::testing::runUntil(supportsTheStandard);
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Skips without openbox; one that would not start is a failure.
  static bool ready() {
    if (!installed_) return false;
    EXPECT_TRUE(running_) << "openbox did not start";
    return running_;
  }

 private:
  // A window manager that has taken over the screen names its check window on the root.
  static bool supportsTheStandard() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kCheck - 1, kCheck), nullptr);
    bool found = false;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      found = property != nullptr && xcb_get_property_value_length(property) == 4;
      std::free(property);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return found;
  }

  static inline bool installed_ = false;
  static inline bool running_ = false;
  pid_t pid_ = 0;
};

}  // namespace pallimer::testing
