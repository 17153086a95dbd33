/*
 * Scans CREATE texts character by character for names and checks these against the column lists
 * that parseColumns makes of a table's text before and after a change. mergeIndexEachColumn is the
 * scanner the index tests share, with collect gathering its names into a vector. TablePair holds
 * both parsed lists and tells a rename from a drop by position and definition. Names are compared
 * with ASCII case ignored, and texts handed out come from SQLite's allocator, so the receiver
 * releases them with sqlite3_free.
 */
#include "merge/index_columns.h"

#include <cstring>
#include <string>
#include <vector>

#include "merge/schema_column_merge.h"

namespace {

bool isBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char closerOf(char quote) { return quote == '[' ? ']' : quote; }

bool isQuote(char c) { return c == '"' || c == '\'' || c == '`' || c == '['; }

// Past a quoted run starting at `at`: "]" closes "[", and for the other quotes a doubled quote
// stands for one. The text of the run, undoubled, into `content` when given.
const char* pastQuoted(const char* at, std::string* content) {
  const char quote = *at;
  const char close = closerOf(quote);
  const char* p = at + 1;
  while (*p != '\0') {
    if (*p == close) {
      // A doubled quote is content, not the end: "a""b" yields a"b. In brackets the first "]" ends
      // the run.
      if (quote != '[' && p[1] == close) {
        if (content != nullptr) content->push_back(close);
        p += 2;
        continue;
      }
      return p + 1;
    }
    if (content != nullptr) content->push_back(*p);
    p++;
  }
  // An unclosed run ends at the terminator, which stops the callers' loops too.
  return p;
}

// The lengths must agree first, so a word that only begins like the keyword, such as DESCR for
// DESC, does not match.
bool wordIs(const char* at, size_t length, const char* word) {
  return strlen(word) == length && sqlite3_strnicmp(at, word, static_cast<int>(length)) == 0;
}

// Expects `open` to point at a "(" and looks for its partner. Quoted runs are jumped over, so a
// ")" inside a quoted name does not lower the depth.
bool parenthesesClose(const char* open) {
  int depth = 1;
  const char* p = open + 1;
  while (*p != '\0' && depth > 0) {
    if (isQuote(*p)) {
      p = pastQuoted(p, nullptr);
      continue;
    }
    if (*p == '(') depth++;
    if (*p == ')') depth--;
    p++;
  }
  return depth == 0;
}

int collect(void* context, const char* name) {
  // The name is copied here because mergeIndexEachColumn frees it after the call; 0 lets the scan
  // go on.
  static_cast<std::vector<std::string>*>(context)->emplace_back(name);
  return 0;
}

bool indexColumns(const char* sql, std::vector<std::string>* names) {
  return mergeIndexEachColumn(sql, collect, names) == SQLITE_OK;
}

// The column lists of two table texts, freed together.
struct TablePair {
  ParsedColumn* before = nullptr;
  int32_t beforeCount = 0;
  ParsedColumn* after = nullptr;
  int32_t afterCount = 0;
  bool ok = false;
  TablePair(const char* beforeSql, const char* afterSql) {
    ok = beforeSql != nullptr && afterSql != nullptr && parseColumns(beforeSql, &before, &beforeCount) == SQLITE_OK &&
         parseColumns(afterSql, &after, &afterCount) == SQLITE_OK;
  }
  ~TablePair() {
    freeColumns(before, beforeCount);
    freeColumns(after, afterCount);
  }
  int32_t beforePosition(const char* name) const {
    for (int32_t j = 0; j < beforeCount; j++) {
      if (sqlite3_stricmp(before[j].name, name) == 0) return j;
    }
    return -1;
  }
  bool afterHas(const char* name) const { return findColumn(after, afterCount, name) != nullptr; }
  // Whether the column at j of `before` was renamed in place by the change.
  bool renamedInPlace(int32_t j) const {
    // With equal definitions, (a, b) becoming (a, c) makes b at position 1 renamed: c stands there
    // and was unknown before. When (a, b, c) becomes (a, c), position 1 also holds c, but c
    // existed before, so b counts as dropped.
    return j < afterCount && findColumn(before, beforeCount, after[j].name) == nullptr &&
           parsedColumnDefinitionsMatch(&after[j], &before[j]);
  }
};

int handOut(const std::string& text, char** out) {
  if (out == nullptr) return 1;
  *out = sqlite3_mprintf("%s", text.c_str());
  return *out == nullptr ? 0 : 1;
}

// The first index column that `before` has and `after` lacks, renamed in place or not as asked.
int firstMissingIndexColumn(const char* createIndexSql, const char* before, const char* after, bool renamed,
                            char** column) {
  if (column != nullptr) *column = nullptr;
  const TablePair tables(before, after);
  std::vector<std::string> names;
  if (!tables.ok || !indexColumns(createIndexSql, &names)) return 0;
  for (const auto& name : names) {
    if (tables.afterHas(name.c_str())) continue;
    const int32_t j = tables.beforePosition(name.c_str());
    // The scanner also reports words that are no columns, such as WHERE and AND of a partial
    // index. They have no position in the old table and are passed over.
    if (j < 0) continue;
    if (tables.renamedInPlace(j) == renamed) return handOut(name, column);
  }
  return 0;
}

}  // namespace

int mergeIndexEachColumn(const char* createIndexSql, int (*callback)(void* context, const char* name),
                         void* context) {
  if (createIndexSql == nullptr) return SQLITE_OK;
  const char* open = strchr(createIndexSql, '(');
  // Checked before the scan starts, so that a cut-off text reports no names at all rather than its
  // first few.
  if (open == nullptr || open[1] == '\0' || !parenthesesClose(open)) return SQLITE_OK;
  const char* p = open + 1;
  while (*p != '\0') {
    std::string name;
    if (*p == '\'') {
      p = pastQuoted(p, nullptr);
      continue;
    }
    if (*p == '"' || *p == '`' || *p == '[') {
      p = pastQuoted(p, &name);
      if (name.empty()) continue;
    } else if (isBareChar(*p)) {
      const char* start = p;
      while (isBareChar(*p)) p++;
      const auto length = static_cast<size_t>(p - start);
      const char* next = p;
      while (isSpace(*next)) next++;
      // A word before "(" is a function. The scan goes on right after the word, so its arguments
      // are still read: lower(city) reports city alone.
      if (*next == '(') continue;
      if (wordIs(start, length, "ASC") || wordIs(start, length, "DESC") || wordIs(start, length, "FIRST") ||
          wordIs(start, length, "LAST") || wordIs(start, length, "NULLS")) {
        continue;
      }
      // The collation's name has to be consumed here, or the next round would report it as a
      // column: city COLLATE NOCASE DESC gives city only.
      if (wordIs(start, length, "COLLATE")) {
        while (isSpace(*p)) p++;
        if (isQuote(*p)) {
          p = pastQuoted(p, nullptr);
        } else {
          while (isBareChar(*p)) p++;
        }
        continue;
      }
      name.assign(start, length);
    } else {
      p++;
      continue;
    }
    // The callback's name lives only for the duration of the call; one that needs it longer must
    // copy it.
    char* copy = sqlite3_mprintf("%s", name.c_str());
    if (copy == nullptr) return SQLITE_NOMEM;
    const int rc = callback(context, copy);
    sqlite3_free(copy);
    if (rc != 0) return rc;
  }
  return SQLITE_OK;
}

int mergeIndexColumnsOverlap(const char* a, const char* b) {
  std::vector<std::string> aNames;
  std::vector<std::string> bNames;
  if (!indexColumns(a, &aNames) || !indexColumns(b, &bNames)) return 0;
  for (const auto& x : aNames) {
    for (const auto& y : bNames) {
      if (sqlite3_stricmp(x.c_str(), y.c_str()) == 0) return 1;
    }
  }
  return 0;
}

int mergeIndexColumnRenamedAway(const char* createIndexSql, const char* before, const char* after, char** column) {
  return firstMissingIndexColumn(createIndexSql, before, after, true, column);
}

int mergeIndexColumnGoneFrom(const char* createIndexSql, const char* before, const char* after, char** column) {
  return firstMissingIndexColumn(createIndexSql, before, after, false, column);
}

int mergeSideRenamedColumnTo(const char* before, const char* after, const char* column, char** newName) {
  if (newName != nullptr) *newName = nullptr;
  const TablePair tables(before, after);
  if (!tables.ok || column == nullptr) return 0;
  const int32_t j = tables.beforePosition(column);
  // The position found in the old list is used in the new one, so it must lie within that list
  // too: a last column that was dropped has no counterpart there.
  if (j < 0 || j >= tables.afterCount || sqlite3_stricmp(tables.after[j].name, column) == 0) return 0;
  // The old name must be gone as well. When (a, b) becomes (b, a), position 0 holds another name,
  // yet a still exists, so this is a reorder and not a rename.
  if (tables.afterHas(column) || !parsedColumnDefinitionsMatch(&tables.after[j], &tables.before[j])) return 0;
  return handOut(tables.after[j].name, newName);
}

int mergeIndexColListSame(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Both ("City", b DESC) and (city,b desc) shrink to (city,bdesc) and so compare equal. Order
  // still counts: (a,b) and (b,a) differ.
  auto squeezed = [](const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; p++) {
      if (*p == ' ' || *p == '\t' || *p == '"' || *p == '\'' || *p == '`' || *p == '[' || *p == ']') continue;
      out.push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p);
    }
    return out;
  };
  return squeezed(a) == squeezed(b) ? 1 : 0;
}

// The list grows by one slot per call, and a null *names starts it. On failure both the list and
// the count stay as they were, so the caller can still release what it holds.
int mergeAppendReindexName(char*** names, int32_t* count, const char* name) {
  if (names == nullptr || count == nullptr) return SQLITE_OK;
  char* copy = sqlite3_mprintf("%s", name == nullptr ? "" : name);
  auto** grown = copy == nullptr ? nullptr
                                 : static_cast<char**>(sqlite3_realloc64(
                                       *names, sizeof(char*) * static_cast<uint64_t>(*count + 1)));
  if (grown == nullptr) {
    sqlite3_free(copy);
    return SQLITE_NOMEM;
  }
  *names = grown;
  grown[(*count)++] = copy;
  return SQLITE_OK;
}

int mergeSqlNamesColumn(const char* sql, const char* type, const char* name) {
  if (sql == nullptr || type == nullptr || name == nullptr || *sql == '\0' || *name == '\0') return 0;
  const char* p = sql;
  // Starting after the "(" keeps the index's own name and its table's name, which stand before it,
  // from counting as columns.
  if (strcmp(type, "index") == 0) {
    const char* open = strchr(sql, '(');
    if (open == nullptr) return 0;
    p = open + 1;
  }
  const size_t nameLength = strlen(name);
  while (*p != '\0') {
    if (isQuote(*p)) {
      const char close = closerOf(*p);
      const char* start = p + 1;
      const char* end = strchr(start, close);
      if (end == nullptr) end = start + strlen(start);
      if (wordIs(start, static_cast<size_t>(end - start), name)) return 1;
      // Without a closing quote the run reaches the terminator, and stepping past that would read
      // beyond the text.
      p = *end == '\0' ? end : end + 1;
    } else if (isBareChar(*p)) {
      const char* start = p;
      while (isBareChar(*p)) p++;
      // Whole words only: id is not found inside valid or id_2.
      if (static_cast<size_t>(p - start) == nameLength && wordIs(start, nameLength, name)) return 1;
    } else {
      p++;
    }
  }
  return 0;
}
