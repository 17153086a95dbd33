// A private Xvfb for widget tests that need a real X server (real key events through xdotool,
// screenshots): a GoogleTest environment that starts the server and the application on it, and stops
// both at the end. Tests skip when Xvfb or xdotool is missing. `reaches` waits for what such an event
// changes.
#pragma once

#include <QApplication>
#include <QStandardPaths>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/run_until.h"

extern char** environ;

namespace pallimer::testing {

class XServer : public ::testing::Environment {
 public:
  // `program` names the application (at most 31 characters).
  explicit XServer(const char* program) { std::snprintf(name_, sizeof name_, "%s", program); }

  void SetUp() override {
    installed_ = onPath("Xvfb") && onPath("xdotool");
    if (!installed_) return;
    for (int display = 40 + getpid() % 200; display < 500 && pid_ == 0; ++display) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) continue;
      const std::string name = ":" + std::to_string(display);
      const char* argv[] = {"Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
      if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
      // Up to thirty seconds: a server that a loaded machine starts slowly still counts as started.
      for (int wait = 0; wait < 600 && !std::filesystem::exists(socket); ++wait) usleep(50'000);
      if (!std::filesystem::exists(socket)) return;
      setenv("DISPLAY", name.c_str(), 1);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    application_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Skips without the tools; a server that would not start is a failure.
  static bool ready() {
    if (!installed_) return false;
    EXPECT_NE(QApplication::instance(), nullptr) << "Xvfb did not start";
    return QApplication::instance() != nullptr;
  }
  static bool installed() { return installed_; }

 private:
  static bool onPath(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
  }

  static inline bool installed_ = false;
  pid_t pid_ = 0;
  int argc_ = 1;
  char name_[32] = {};
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// Whether read() comes to give expected: the events an xdotool command sends reach the application
// from the server in their own time, so an expectation on what they change waits for it (up to
// runUntil's generous limit) instead of pausing for a while.
template <typename Read, typename Value>
::testing::AssertionResult reaches(const Read& read, const Value& expected) {
  if (platform::testing::runUntil([&] { return read() == expected; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still " << ::testing::PrintToString(read()) << ", not "
                                       << ::testing::PrintToString(expected);
}

}  // namespace pallimer::testing
