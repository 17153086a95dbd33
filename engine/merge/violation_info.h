// The JSON texts that describe a violated constraint. Names and CHECK expressions are written as
// JSON strings (a double quote, a backslash and control characters escaped), so an expression such
// as kind IN ("a","b") or a quoted name stays readable by any JSON parser.
#pragma once

#include "sqlite3.h"

// Appends the text as a JSON string, quotes included; null is the empty string.
void vaskmereAppendJsonString(sqlite3_str* out, const char* text);

// Appends the names as a JSON list of strings separated by ", ", brackets included.
void vaskmereAppendJsonNames(sqlite3_str* out, const char* const* names, int count);
