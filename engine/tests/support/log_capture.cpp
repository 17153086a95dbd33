/*
 * Routes SQLite's log through one permanent callback into whichever LogCapture is active. The
 * constructor installs the callback on first use and the destructor detaches the capture.
 */
#include "support/log_capture.h"

#include "sqlite3.h"

namespace {
LogCapture* active = nullptr;

void logCallback(void*, int code, const char* message) {
  if (message != nullptr) appendCapturedLine(code, message);
}

void installCallback() {
  static const bool installed = [] {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_LOG, logCallback, nullptr);
    sqlite3_initialize();
    return true;
  }();
  (void)installed;
}
}  // namespace

void appendCapturedLine(int code, const char* message) {
  // The callback outlives the captures, so lines logged between them are dropped here.
  if (active == nullptr) return;
  active->allLines_.push_back(LogLine{code, message});
  // lines() keeps the engine's own: SQLite logs other events (such as recovered journals) too.
  if (std::string(message).rfind("vaskmere: ", 0) == 0) active->lines_.push_back(LogLine{code, message});
}

LogCapture::LogCapture() {
  installCallback();
  active = this;
}

LogCapture::~LogCapture() { active = nullptr; }
