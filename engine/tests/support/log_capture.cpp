#include "support/log_capture.h"

#include "sqlite3.h"

namespace {
LogCapture* active = nullptr;

void logCallback(void*, int code, const char* message) {
  // Only the engine's own lines: SQLite logs other events (such as recovered journals) too.
  if (message != nullptr && std::string(message).rfind("vaskmere: ", 0) == 0) appendCapturedLine(code, message);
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
  if (active != nullptr) active->lines_.push_back(LogLine{code, message});
}

LogCapture::LogCapture() {
  installCallback();
  active = this;
}

LogCapture::~LogCapture() { active = nullptr; }
