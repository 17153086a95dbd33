/*
 * Writes JSON text byte by byte into the caller's sqlite3_str, the list writer passing each name
 * through the string writer so that both escape alike. Neither returns an error: a failed
 * allocation stays recorded in the sqlite3_str until the caller finishes it.
 */
#include "merge/violation_info.h"

void vaskmereAppendJsonString(sqlite3_str* out, const char* text) {
  sqlite3_str_appendchar(out, 1, '"');
  for (const char* at = text != nullptr ? text : ""; *at != '\0'; at++) {
    const auto c = static_cast<unsigned char>(*at);
    switch (c) {
      case '"':
        sqlite3_str_appendall(out, "\\\"");
        break;
      case '\\':
        sqlite3_str_appendall(out, "\\\\");
        break;
      case '\n':
        sqlite3_str_appendall(out, "\\n");
        break;
      case '\r':
        sqlite3_str_appendall(out, "\\r");
        break;
      case '\t':
        sqlite3_str_appendall(out, "\\t");
        break;
      default:
        if (c < 0x20) {
          sqlite3_str_appendf(out, "\\u%04x", c);
        } else {
          sqlite3_str_appendchar(out, 1, static_cast<char>(c));
        }
    }
  }
  sqlite3_str_appendchar(out, 1, '"');
}

void vaskmereAppendJsonNames(sqlite3_str* out, const char* const* names, int count) {
  sqlite3_str_appendchar(out, 1, '[');
  for (int i = 0; i < count; i++) {
    if (i > 0) sqlite3_str_appendall(out, ", ");
    vaskmereAppendJsonString(out, names[i]);
  }
  sqlite3_str_appendchar(out, 1, ']');
}
