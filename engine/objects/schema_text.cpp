#include "objects/schema_text.h"

#include <cstring>

namespace {

// ASCII whitespace only, so the result never depends on the process's locale.
bool isSchemaSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIdentStart(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

bool isBareIdent(const char* ident) {
  if (!isIdentStart(ident[0])) return false;
  size_t n = 1;
  while (ident[n] != '\0') {
    if (!isIdentChar(ident[n])) return false;
    ++n;
  }
  return sqlite3_keyword_check(ident, static_cast<int>(n)) == 0;
}

// The character that closes a quoted string or identifier opened by `open`, or 0 when `open`
// opens none.
char closingQuote(char open) {
  switch (open) {
    case '\'':
    case '"':
    case '`':
      return open;
    case '[':
      return ']';
    default:
      return 0;
  }
}

// The headers whose object name is replaced by the caller's, tried in this order.
constexpr const char* kNamedHeaders[] = {"CREATE TABLE ", "CREATE UNIQUE INDEX ", "CREATE INDEX "};

// Writes the canonical header and returns where the body starts, or returns `sql` unchanged when
// the text has none of the named headers.
const char* appendHeader(sqlite3_str* out, const char* sql, const char* objectName) {
  if (objectName == nullptr) return sql;
  for (const char* header : kNamedHeaders) {
    const int keywordsLength = static_cast<int>(std::strlen(header)) - 1;  // without the trailing space
    if (sqlite3_strnicmp(sql, header, keywordsLength) != 0) continue;
    sqlite3_str_appendall(out, header);
    appendCanonicalIdent(out, objectName);
    const char* p = sql + keywordsLength;
    while (isSchemaSpace(*p)) ++p;
    return skipSchemaIdent(p);
  }
  return sql;
}

// Copies the body: quoted runs unchanged, comments dropped, whitespace folded to one space between
// tokens and none before "(", ")" or ",".
void appendBody(sqlite3_str* out, const char* p) {
  bool spacePending = false;
  while (*p != '\0') {
    const char c = *p;
    if (isSchemaSpace(c)) {
      spacePending = true;
      ++p;
    } else if (c == '-' && p[1] == '-') {
      const char* end = std::strchr(p, '\n');
      if (end == nullptr) return;
      p = end + 1;
      spacePending = true;
    } else if (c == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (end == nullptr) return;
      p = end + 2;
      spacePending = true;
    } else if (c == '(' || c == ')' || c == ',') {
      sqlite3_str_appendchar(out, 1, c);
      spacePending = false;
      ++p;
    } else {
      if (spacePending && sqlite3_str_length(out) > 0) sqlite3_str_appendchar(out, 1, ' ');
      spacePending = false;
      const char close = closingQuote(c);
      const char* end = p + 1;
      if (close != 0) {
        // A doubled quote stands for one quote inside; "]" cannot be escaped.
        while (*end != '\0') {
          if (*end == close) {
            if (close != ']' && end[1] == close) {
              end += 2;
              continue;
            }
            ++end;
            break;
          }
          ++end;
        }
      }
      sqlite3_str_append(out, p, static_cast<int>(end - p));
      p = end;
    }
  }
}

}  // namespace

extern "C" void appendCanonicalIdent(sqlite3_str* out, const char* ident) {
  if (ident == nullptr) ident = "";
  if (isBareIdent(ident)) {
    sqlite3_str_appendall(out, ident);
    return;
  }
  sqlite3_str_appendchar(out, 1, '"');
  for (const char* p = ident; *p != '\0'; ++p) {
    sqlite3_str_appendchar(out, *p == '"' ? 2 : 1, *p);
  }
  sqlite3_str_appendchar(out, 1, '"');
}

extern "C" const char* skipSchemaIdent(const char* p) {
  if (*p == '\0') return p;
  const char close = closingQuote(*p);
  if (close == ']') {
    const char* end = std::strchr(p + 1, ']');
    return end != nullptr ? end + 1 : p + std::strlen(p);
  }
  if (close != 0) {
    ++p;
    while (*p != '\0') {
      if (*p == close) {
        if (p[1] != close) return p + 1;
        ++p;
      }
      ++p;
    }
    return p;
  }
  while (*p != '\0' && *p != '(' && !isSchemaSpace(*p)) ++p;
  return p;
}

extern "C" char* vaskmereCanonicalizeSchemaSql(const char* sql, const char* objectName) {
  sqlite3_str* out = sqlite3_str_new(nullptr);
  if (sql != nullptr) appendBody(out, appendHeader(out, sql, objectName));
  const bool failed = sqlite3_str_errcode(out) != SQLITE_OK;
  const bool empty = sqlite3_str_length(out) == 0;
  char* text = sqlite3_str_finish(out);
  if (failed) {
    sqlite3_free(text);
    return nullptr;
  }
  // An empty builder finishes as null, which callers would read as out of memory.
  if (empty) {
    sqlite3_free(text);
    text = static_cast<char*>(sqlite3_malloc(1));
    if (text != nullptr) text[0] = '\0';
  }
  return text;
}

extern "C" int vaskmereLoadLiveSchemaSql(sqlite3* db, const char* type, const char* schemaName,
                                         const char* name, const char* tblName, char** sqlOut) {
  if (sqlOut == nullptr) return SQLITE_MISUSE;
  *sqlOut = nullptr;
  if (db == nullptr || type == nullptr || name == nullptr) return SQLITE_OK;
  if (schemaName == nullptr) schemaName = "main";
  char* query =
      (tblName != nullptr && tblName[0] != '\0')
          ? sqlite3_mprintf("SELECT sql FROM \"%w\".sqlite_master WHERE type=%Q AND name=%Q AND tbl_name=%Q",
                            schemaName, type, name, tblName)
          : sqlite3_mprintf("SELECT sql FROM \"%w\".sqlite_master WHERE type=%Q AND name=%Q", schemaName,
                            type, name);
  if (query == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
  sqlite3_free(query);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    rc = SQLITE_OK;
    if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      *sqlOut = text != nullptr ? sqlite3_mprintf("%s", text) : nullptr;
      if (*sqlOut == nullptr) rc = SQLITE_NOMEM;
    }
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}
