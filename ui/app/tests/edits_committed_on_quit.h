// What a quit after typing leaves in the library, whichever came first: the quit's flush or the
// store's autocommit, which commits eighteen quiet seconds after the typing and so may win on a
// slow machine. Either way the typed text is in a note and nothing is left uncommitted; and while
// the log shows no autocommit, the head is the flush's "Edits on quit".
#pragma once

#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "app/note_database/tests/library_fixture.h"
#include "ui/app/termination_gate.h"

namespace pallimer::testing {

// The autocommit's messages: the selected note's title, or the notes as a whole.
inline bool isAutocommitMessage(const std::string& message) {
  return message.starts_with("Edit \u201C") || message == "Edit notes";
}

inline void expectEditsCommittedOnQuit(const QString& library, const std::string& typed) {
  const std::string path = library.toStdString();
  std::string documents;
  for (const auto& row : querySQL(path, "SELECT document FROM notes")) documents += *row.front();
  EXPECT_NE(documents.find(typed), std::string::npos);
  const auto uncommitted = querySQL(path, "SELECT count(*) FROM vask_status");
  ASSERT_EQ(uncommitted.size(), 1u);
  EXPECT_EQ(uncommitted.front().front(), "0");

  const auto log = querySQL(path, "SELECT message FROM vask_log");
  ASSERT_FALSE(log.empty());
  const bool autocommitted =
      std::any_of(log.begin(), log.end(), [](const auto& row) { return isAutocommitMessage(*row.front()); });
  if (!autocommitted) {
    EXPECT_EQ(log.front().front(), std::string(kEditsOnQuitMessage));
  }
}

}  // namespace pallimer::testing
