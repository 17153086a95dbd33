// Captures what the engine writes to the SQL engine's log (sqlite3_log) while a LogCapture lives,
// and apart from that every line the SQL engine logs (its VFS's warnings among them). The log
// callback is installed once, by shutting the SQL engine down and configuring it again, so the first
// capture must be created before any connection is open.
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

  // The engine's own lines ("vaskmere: ...").
  const std::vector<LogLine>& lines() const { return lines_; }
  // Every line, the engine's and the SQL engine's.
  const std::vector<LogLine>& allLines() const { return allLines_; }
  void clear() {
    lines_.clear();
    allLines_.clear();
  }

 private:
  friend void appendCapturedLine(int code, const char* message);
  std::vector<LogLine> lines_;
  std::vector<LogLine> allLines_;
};
