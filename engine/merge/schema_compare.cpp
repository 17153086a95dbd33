/*
 * Compares CREATE text and schema entries for the merge. The column-definition helpers walk text
 * with SQLite's own tokenizer: schemaTokenAt yields one bounded token, schemaSkipTrivia and
 * schemaFindToken step over such tokens, and the generated-clause and CHECK helpers combine these
 * with the parenthesis matcher. The rename-aware comparison and the index key reader work on
 * single characters instead, so they follow other rules for white space and quotes. The entry
 * functions at the end look objects up by name and compare their fields. Nothing is kept between
 * calls, and returned copies belong to the caller.
 */
#include "merge/schema_compare.h"

#include <cstring>

#include "btree/btree_ops.h"

namespace {

bool isTrivia(int type) { return type == TK_SPACE || type == TK_COMMENT; }

// Literals carry values, so schemaTokensEquivalent compares these types byte for byte: DEFAULT 'X'
// and DEFAULT 'x' differ, while INT and int do not.
bool isLiteral(int type) {
  return type == TK_STRING || type == TK_BLOB || type == TK_INTEGER || type == TK_FLOAT || type == TK_QNUMBER;
}

// The length check comes first because a token is not NUL-terminated at its end; it also keeps ASC
// from matching AS.
bool textIs(const char* token, int length, const char* word) {
  const int wordLength = static_cast<int>(strlen(word));
  return length == wordLength && sqlite3_strnicmp(token, word, length) == 0;
}

// The next token after trivia, with its type and length; length 0 when none is usable.
const char* nextSignificant(const char* at, const char* end, int* type, int* length) {
  at = schemaSkipTrivia(at, end);
  *length = schemaTokenAt(at, end, type);
  return at;
}

// Digits count too, so numbers also go through readIdentifier. Whatever is accepted here makes
// readIdentifier consume at least one character, which keeps the rename-aware walk moving forward.
bool startsIdentifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '"' || c == '`' || c == '[';
}

bool isBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// One identifier of the rename-aware walk: its text (without quotes) and the position after it.
const char* readIdentifier(const char* at, const char** text, size_t* length) {
  const char quote = *at;
  if (quote == '"' || quote == '`' || quote == '[') {
    const char close = quote == '[' ? ']' : quote;
    *text = at + 1;
    const char* closing = strchr(at + 1, close);
    // Without a closing quote the rest of the text is taken as the name, and the returned position
    // is its terminating NUL.
    if (closing == nullptr) {
      *length = strlen(at + 1);
      return at + 1 + *length;
    }
    *length = static_cast<size_t>(closing - (at + 1));
    return closing + 1;
  }
  *text = at;
  const char* after = at;
  while (isBareChar(*after)) after++;
  *length = static_cast<size_t>(after - at);
  return after;
}

bool sameWord(const char* a, size_t aLength, const char* b) {
  return b != nullptr && strlen(b) == aLength && sqlite3_strnicmp(a, b, static_cast<int>(aLength)) == 0;
}

bool sameTextIgnoringCase(const char* a, const char* b) {
  return sqlite3_stricmp(a == nullptr ? "" : a, b == nullptr ? "" : b) == 0;
}

const VaskmereSchemaEntry* findEntry(const VaskmereSchemaEntry* entries, int32_t count, const char* name) {
  return findSchemaEntry(const_cast<VaskmereSchemaEntry*>(entries), count, name);
}

}  // namespace

// The tokenizer knows nothing of the end bound and reads up to the NUL, so a token reaching past
// the bound is rejected afterwards. At the end of the range the type is left unset, so callers
// must check the length before trusting it.
int schemaTokenAt(const char* at, const char* end, int* type) {
  if (at == nullptr || at >= end) return 0;
  const i64 length = sqlite3GetToken(reinterpret_cast<const unsigned char*>(at), type);
  if (length < 1 || length > end - at) return 0;
  return static_cast<int>(length);
}

// Needs a "(" at the start: the depth is tested after each token, so any other first token would
// end the walk at once. For "(a+(b)) x" the depth goes 1, 2, 1, 0 and the result points at the
// space before x. A ")" inside a string literal or comment is part of that token and is not
// counted.
const char* schemaPastMatchingParen(const char* open, const char* end) {
  int depth = 0;
  const char* at = open;
  for (;;) {
    int type = 0;
    const int length = schemaTokenAt(at, end, &type);
    if (length == 0 || type == TK_ILLEGAL) return nullptr;
    if (type == TK_LP) depth++;
    if (type == TK_RP) depth--;
    at += length;
    if (depth == 0) return at;
  }
}

bool schemaIsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* schemaSkipTrivia(const char* at, const char* end) {
  while (at != nullptr && at < end) {
    int type = 0;
    const int length = schemaTokenAt(at, end, &type);
    if (length == 0 || !isTrivia(type)) return at;
    at += length;
  }
  return at;
}

int schemaTokensEquivalent(const char* aStart, const char* aEnd, const char* bStart, const char* bEnd) {
  const char* a = aStart;
  const char* b = bStart;
  for (;;) {
    a = schemaSkipTrivia(a, aEnd);
    b = schemaSkipTrivia(b, bEnd);
    const bool aDone = a == nullptr || a >= aEnd;
    const bool bDone = b == nullptr || b >= bEnd;
    // Both ranges must run out together. Two empty or null ranges are therefore equivalent, while
    // a leftover token on one side makes them differ.
    if (aDone || bDone) return aDone && bDone ? 1 : 0;
    int aType = 0;
    int bType = 0;
    const int aLength = schemaTokenAt(a, aEnd, &aType);
    const int bLength = schemaTokenAt(b, bEnd, &bType);
    if (aLength == 0 || bLength == 0 || aType == TK_ILLEGAL || bType == TK_ILLEGAL) return 0;
    // Equal lengths are needed before the comparison below, which reads that many bytes from both.
    // They also set a quoted name apart from a bare one: "a" with its quotes has three characters,
    // a has one.
    if (aType != bType || aLength != bLength) return 0;
    const bool same = isLiteral(aType) ? memcmp(a, b, static_cast<size_t>(aLength)) == 0
                                       : sqlite3_strnicmp(a, b, aLength) == 0;
    if (!same) return 0;
    a += aLength;
    b += bLength;
  }
}

const char* schemaFindToken(const char* start, const char* end, const char* word, int wordLength) {
  if (start == nullptr || word == nullptr || start >= end) return nullptr;
  const char* at = start;
  while (at < end) {
    int type = 0;
    const int length = schemaTokenAt(at, end, &type);
    // An unusable token ends the search even if the word stands further on, so null does not prove
    // that the word is absent.
    if (length == 0 || type == TK_ILLEGAL) return nullptr;
    if (!isTrivia(type) && type != TK_STRING && type != TK_BLOB && length == wordLength &&
        sqlite3_strnicmp(at, word, length) == 0) {
      return at;
    }
    at += length;
  }
  return nullptr;
}

int schemaTokenTextIs(const char* token, int length) { return textIs(token, length, "STORED") ? 1 : 0; }

// Traced on "b INT AS (a+1) STORED": no GENERATED is found, so the start is AS; the scan passes
// the parentheses and STORED, reaches the end and returns the position of AS. With NOT NULL after
// the clause the end is not reached and the result is null.
const char* schemaGeneratedTailStart(const char* definition) {
  if (definition == nullptr) return nullptr;
  const char* end = definition + strlen(definition);
  const char* start = schemaFindToken(definition, end, "GENERATED", 9);
  const char* at = nullptr;
  int type = 0;
  int length = 0;
  if (start != nullptr) {
    at = nextSignificant(start + 9, end, &type, &length);
    if (length > 0 && textIs(at, length, "ALWAYS")) at = nextSignificant(at + length, end, &type, &length);
    // Once GENERATED is found, AS must follow it directly or after ALWAYS; a later AS is not
    // tried.
    if (length == 0 || !textIs(at, length, "AS")) return nullptr;
  } else {
    start = schemaFindToken(definition, end, "AS", 2);
    if (start == nullptr) return nullptr;
    at = start;
    length = 2;
  }
  at = nextSignificant(at + length, end, &type, &length);
  if (length == 0 || type != TK_LP) return nullptr;
  at = schemaPastMatchingParen(at, end);
  if (at == nullptr) return nullptr;
  at = nextSignificant(at, end, &type, &length);
  // VIRTUAL has a token type of its own, while STORED has to be recognised by its text.
  if (length > 0 && (type == TK_VIRTUAL || schemaTokenTextIs(at, length))) {
    at = nextSignificant(at + length, end, &type, &length);
  }
  return at == end ? start : nullptr;
}

// Copies the stretches between CHECK clauses into a string builder. "a INT CHECK (a>0) NOT NULL"
// becomes "a INT  NOT NULL", with the spaces from both sides of the clause kept. A null definition
// gives the empty text.
char* schemaColumnWithoutChecks(const char* definition) {
  sqlite3_str* out = sqlite3_str_new(nullptr);
  const char* end = definition == nullptr ? nullptr : definition + strlen(definition);
  const char* at = definition;
  while (at != nullptr && at < end) {
    const char* check = schemaFindToken(at, end, "CHECK", 5);
    // Also reached when the search stops at an unusable token; the remainder is then copied
    // unchanged.
    if (check == nullptr) {
      sqlite3_str_append(out, at, static_cast<int>(end - at));
      break;
    }
    sqlite3_str_append(out, at, static_cast<int>(check - at));
    at = schemaSkipTrivia(check + 5, end);
    int type = 0;
    if (schemaTokenAt(at, end, &type) > 0 && type == TK_LP) {
      const char* closed = schemaPastMatchingParen(at, end);
      if (closed != nullptr) at = closed;
    }
  }
  if (sqlite3_str_errcode(out) != SQLITE_OK) {
    sqlite3_free(sqlite3_str_finish(out));
    return nullptr;
  }
  // The length must be read before the finish call, which destroys the builder.
  int length = sqlite3_str_length(out);
  char* copy = sqlite3_str_finish(out);
  if (copy == nullptr) return sqlite3_mprintf("");  // an empty builder hands out no text
  while (length > 0 && schemaIsAsciiSpace(copy[length - 1])) copy[--length] = '\0';
  return copy;
}

// Walks both texts in step, a whole name at a time where both have one and otherwise character by
// character. White space must therefore match exactly, unlike in schemaTokensEquivalent.
int mergeTextsEqualModuloRenames(const char* a, const char* b, char* const* renames, int32_t renameCount) {
  if (a == nullptr || b == nullptr) return 0;
  for (;;) {
    if (*a == '\0' && *b == '\0') return 1;
    // The terminating NUL does not start a name, so a text that ends first fails the character
    // comparison here and is never read past its end.
    if (!startsIdentifier(*a) || !startsIdentifier(*b)) {
      if (*a != *b) return 0;
      a++;
      b++;
      continue;
    }
    const char* aText = nullptr;
    const char* bText = nullptr;
    size_t aLength = 0;
    size_t bLength = 0;
    a = readIdentifier(a, &aText, &aLength);
    b = readIdentifier(b, &bText, &bLength);
    if (aLength == bLength && sqlite3_strnicmp(aText, bText, static_cast<int>(aLength)) == 0) continue;
    bool renamed = false;
    // The count is of strings, not pairs: with 4, the pairs at 0 and 2 are tried, and an unpaired
    // last string is ignored. The direction matters, old name in A and new name in B.
    for (int32_t i = 0; i + 1 < renameCount && !renamed; i += 2) {
      renamed = sameWord(aText, aLength, renames[i]) && sameWord(bText, bLength, renames[i + 1]);
    }
    if (!renamed) return 0;
  }
}

// "CREATE INDEX i ON t(a, b)" gives a and b. An expression such as lower(a), a trailing WHERE, a
// quoted name or "a DESC" gives 0, the last because its inner space is not a bare name character.
int mergeIndexPlainKey(const char* createIndexSql, char*** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  if (createIndexSql == nullptr) return 0;
  const char* open = strchr(createIndexSql, '(');
  if (open == nullptr) return 0;
  const char* close = strchr(open + 1, ')');
  if (close == nullptr) return 0;
  for (const char* p = open + 1; p < close; p++) {
    if (*p == '(') return 0;
  }
  for (const char* p = close + 1; *p != '\0'; p++) {
    if (!schemaIsAsciiSpace(*p) && *p != ';') return 0;
  }
  char** collected = nullptr;
  int32_t collectedCount = 0;
  const char* at = open + 1;
  for (;;) {
    while (at < close && (schemaIsAsciiSpace(*at) || *at == ',')) at++;
    if (at >= close) break;
    const char* itemEnd = at;
    while (itemEnd < close && *itemEnd != ',') itemEnd++;
    const char* trimmed = itemEnd;
    while (trimmed > at && schemaIsAsciiSpace(trimmed[-1])) trimmed--;
    bool plain = true;
    for (const char* p = at; p < trimmed; p++) plain = plain && isBareChar(*p);
    char* name = plain ? sqlite3_mprintf("%.*s", static_cast<int>(trimmed - at), at) : nullptr;
    auto** grown = name == nullptr ? nullptr
                                   : static_cast<char**>(sqlite3_realloc64(
                                         collected, sizeof(char*) * static_cast<uint64_t>(collectedCount + 1)));
    // Reached for a key that is not plain as well as for a failed allocation. A failed realloc
    // leaves the old array valid, so the names collected so far are freed here.
    if (grown == nullptr) {
      sqlite3_free(name);
      for (int32_t i = 0; i < collectedCount; i++) sqlite3_free(collected[i]);
      sqlite3_free(collected);
      return 0;
    }
    collected = grown;
    collected[collectedCount++] = name;
    at = itemEnd;
  }
  if (collectedCount == 0) return 0;
  *names = collected;
  *count = collectedCount;
  return 1;
}

int schemaEntriesDiffer(const VaskmereSchemaEntry* inA, const VaskmereSchemaEntry* inB) {
  if (inA == nullptr && inB == nullptr) return 0;
  if (inA == nullptr || inB == nullptr) return 1;
  // A type or tbl_name missing on one side is not taken as a difference, whereas a CREATE text
  // missing on one side is.
  if (inA->type != nullptr && inB->type != nullptr && strcmp(inA->type, inB->type) != 0) return 1;
  if (inA->tblName != nullptr && inB->tblName != nullptr && strcmp(inA->tblName, inB->tblName) != 0) return 1;
  if ((inA->sql == nullptr) != (inB->sql == nullptr)) return 1;
  return inA->sql != nullptr && strcmp(inA->sql, inB->sql) != 0 ? 1 : 0;
}

int schemaEntryChangedByName(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                             int32_t bCount, const char* name) {
  return schemaEntriesDiffer(findEntry(a, aCount, name), findEntry(b, bCount, name));
}

// Each side is compared only with the ancestor, so the same change made on both sides also counts
// as an overlap.
int schemaChangesOverlapByName(const VaskmereSchemaEntry* anc, int32_t ancCount, const VaskmereSchemaEntry* ours,
                               int32_t oursCount, const VaskmereSchemaEntry* theirs, int32_t theirsCount) {
  for (int32_t i = 0; i < oursCount; i++) {
    const char* name = ours[i].name;
    if (name == nullptr) continue;
    if (schemaEntryChangedByName(anc, ancCount, ours, oursCount, name) &&
        schemaEntryChangedByName(anc, ancCount, theirs, theirsCount, name)) {
      return 1;
    }
  }
  // The first loop cannot see what ours dropped. Here such a drop is already a change of ours, so
  // only theirs remains to be checked; a drop there too gives 1. Names that only theirs added
  // cannot overlap.
  for (int32_t i = 0; i < ancCount; i++) {
    const char* name = anc[i].name;
    if (name == nullptr || findEntry(ours, oursCount, name) != nullptr) continue;
    if (schemaEntryChangedByName(anc, ancCount, theirs, theirsCount, name)) return 1;
  }
  return 0;
}

int mergeSchemaEntriesSame(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  if (!sameTextIgnoringCase(a->type, b->type) || !sameTextIgnoringCase(a->tblName, b->tblName)) return 0;
  // With at least one text absent, the pointers are equal only when both are null.
  if (a->sql == nullptr || b->sql == nullptr) return a->sql == b->sql ? 1 : 0;
  return strcmp(a->sql, b->sql) == 0 ? 1 : 0;
}
