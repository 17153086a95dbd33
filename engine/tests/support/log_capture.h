// Captures what the engine writes to the SQL engine's log (sqlite3_log) while a LogCapture lives.
// The log callback is installed once, by shutting the SQL engine down and configuring it again, so
// the first capture must be created before any connection is open.
#pragma once

#include <string>
#include <vector>

struct LogLine {
  int code;
  std::string message;
};

// Called by the log callback; adds the line to the active capture, if any.
void appendCapturedLine(int code, const char* message);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  friend void appendCapturedLine(int code, const char* message);
  std::vector<LogLine> lines_;
};
