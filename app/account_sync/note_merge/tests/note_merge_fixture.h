// Small notes libraries for the import and merge tests: rows written as raw column texts, two
// copies of one library that then diverge, and the reads the checks compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account_sync/note_merge/account_note_row.h"
#include "app/note_database/note_database.h"

namespace pallimer::testing {

using Values = AccountNoteRow::Values;
using Rows = std::vector<Vaskmere::Row>;

inline constexpr const char* kCreated = "2024-01-01T00:00:00Z";
// Update times: the base both sides start from, then an earlier and a later write after it.
inline constexpr const char* kBaseTime = "2024-01-01T00:00:00Z";
inline constexpr const char* kEarlier = "2024-02-01T10:00:05Z";
inline constexpr const char* kLater = "2024-02-01T10:00:09Z";

// A stored document of one paragraph holding the text.
std::string storedDocument(std::string_view text);
// The row of note n (upper-case id) with the paragraph text.
Values noteRow(int n, std::string_view text, std::string_view updated,
               std::optional<std::string> archived = std::nullopt);

// Writes the rows with the columns' texts as given (unchecked), or deletes note n.
void putRows(Vaskmere& database, const std::vector<Values>& rows);
void deleteNote(Vaskmere& database, int n);
std::string commitAll(Vaskmere& database, std::string_view message);

std::vector<Vaskmere::Row> noteRows(Vaskmere& database);
std::optional<std::string> headOf(Vaskmere& database);
// Commit messages from the head back.
std::vector<std::string> commitMessages(Vaskmere& database);
std::size_t countOf(const std::vector<std::string>& messages, std::string_view message);

// The library at ourPath and a copy at theirPath sharing its committed history, with theirPath
// added to ours as the remote "theirs".
void copyLibrary(const std::string& ourPath, const std::string& theirPath);
// AccountNoteMerge::pull of the remote "theirs" into the database.
void pullTheirs(Vaskmere& database);

}  // namespace pallimer::testing
