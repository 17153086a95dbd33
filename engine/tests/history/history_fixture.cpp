#include "history_fixture.h"

std::string HistoryFile::commitAll(const std::string& message, int day) {
  char date[32];
  std::snprintf(date, sizeof date, "2024-01-%02dT00:00:00Z", day);
  return db->value("SELECT vask_commit('-Am', '" + message + "', '--date', '" + date + "')");
}

std::string HistoryFile::joined(const std::string& sql) const {
  std::string out;
  for (const auto& row : db->rows(sql)) out += (out.empty() ? "" : " ") + row;
  return out;
}

void HistoryFile::reopen() {
  db.reset();
  db = std::make_unique<SqlDb>(folder.file("history.db"));
}
