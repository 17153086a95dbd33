// A database's schema texts and rows in one exact, comparable form, read through either library:
// the engine (a versioned or ordinary file) or the unpatched reference SQLite. Handles cross as
// opaque pointers, since the two libraries' headers cannot meet in one file.
#pragma once

#include <string>
#include <vector>

enum class DumpLibrary { kEngine, kReference };

// A file opened by the reference library; closed by referenceClose.
void* referenceOpen(const std::string& path);
void referenceClose(void* db);
// Runs the statements through the reference library: "" or the error message.
std::string referenceExec(void* db, const std::string& sql);

// Every schema row with SQL text as "type|name|table|text", then every row of every table: each
// value with its type and exact bytes (reals by their bits), the rowid where no column is the key.
// Sorted, so that two databases with the same contents compare equal whatever their storage order.
std::vector<std::string> dumpContents(DumpLibrary library, void* db);
