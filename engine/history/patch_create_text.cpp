/*
 * Scans CREATE TABLE text one character at a time, without a full parser. patchOpenParen and
 * patchSchemaItem share skipQuoted, which lets them jump over quoted runs, so a comma or
 * parenthesis inside a quoted name is not taken for structure. The results are pointers into the
 * caller's text and live only as long as it does.
 */
#include "history/patch_create_text.h"

#include "sqlite3.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The end of the quoted run that starts at `at` (one past its closing character), or null when
// the text ends first; `at` itself when no run starts there.
const char* skipQuoted(const char* at) {
  const char open = *at;
  if (open == '[') {
    for (const char* p = at + 1; *p != '\0'; ++p) {
      if (*p == ']') return p + 1;
    }
    return nullptr;
  }
  if (open != '"' && open != '\'' && open != '`') return at;
  for (const char* p = at + 1; *p != '\0'; ++p) {
    if (*p != open) continue;
    // In 'it''s' the quote after t is followed by another, so both are passed over and the run
    // ends after s.
    if (p[1] != open) return p + 1;
    ++p;  // a doubled quote stays inside
  }
  return nullptr;
}

}  // namespace

const char* patchOpenParen(const char* sql) {
  // A null sql skips the loop and gives null, the same answer as for text without a parenthesis.
  for (const char* p = sql; p != nullptr && *p != '\0';) {
    if (*p == '(') return p;
    const char* end = skipQuoted(p);
    if (end == nullptr) return nullptr;
    p = end == p ? p + 1 : end;
  }
  return nullptr;
}

int patchSchemaItem(const char* sql, int index, const char** item, int32_t* length) {
  *item = nullptr;
  *length = 0;
  const char* open = patchOpenParen(sql);
  if (open == nullptr) return SQLITE_CORRUPT;
  const char* start = open + 1;
  const char* found = nullptr;
  int32_t foundLength = 0;
  int depth = 0;
  int current = 0;
  for (const char* p = start;;) {
    if (*p == '\0') return SQLITE_CORRUPT;
    // Only a comma or parenthesis at depth 0 ends an item: in (a INT, b DECIMAL(10,2)) the comma
    // between 10 and 2 is at depth 1, so item 1 is b DECIMAL(10,2).
    const bool ends = (*p == ',' || *p == ')') && depth == 0;
    if (ends) {
      const char* a = start;
      const char* b = p;
      while (a < b && isSpace(*a)) ++a;
      while (b > a && isSpace(b[-1])) --b;
      if (a == b) return SQLITE_CORRUPT;
      // With a negative index each item replaces the one before, so the last remains when the list
      // closes.
      if (index < 0 || current == index) {
        found = a;
        foundLength = static_cast<int32_t>(b - a);
        if (index >= 0) break;
      }
      ++current;
      if (*p == ')') break;
      start = p + 1;
      ++p;
      continue;
    }
    if (*p == '(') ++depth;
    if (*p == ')') --depth;
    const char* end = skipQuoted(p);
    if (end == nullptr) return SQLITE_CORRUPT;
    p = end == p ? p + 1 : end;
  }
  if (found == nullptr) return SQLITE_NOTFOUND;
  *item = found;
  *length = foundLength;
  return SQLITE_OK;
}

// A result of length + 1 marks an unclosed quote, so callers must compare it with length before
// using it as an offset.
int32_t patchLeadingNameLength(const char* item, int32_t length) {
  if (length <= 0) return 0;
  const char open = item[0];
  if (open == '"' || open == '`') {
    for (int32_t i = 1; i < length; ++i) {
      if (item[i] != open) continue;
      if (i + 1 < length && item[i + 1] == open) {
        ++i;
        continue;
      }
      return i + 1;
    }
    return length + 1;  // unterminated: longer than the item
  }
  if (open == '[') {
    for (int32_t i = 1; i < length; ++i) {
      if (item[i] == ']') return i + 1;
    }
    return length + 1;
  }
  int32_t i = 0;
  while (i < length && !isSpace(item[i]) && item[i] != ',' && item[i] != '(') ++i;
  return i;
}
