/*
 * Breaks a CREATE TABLE text into columns and constraint signatures, and compares the results.
 * schemaIrBuild walks the tokens, cuts the column list at its top-level commas and passes each
 * piece to schemaIrAddSegment. That function files a table constraint under a signature, or stores
 * a column through appendColumn and then scans its definition with schemaIrNoteColumnConstraints.
 * The array's capacity is kept by the caller and not in the IR, so the same variable must
 * accompany the same IR through all its additions.
 */
#include "merge/schema_ir.h"

#include <cstring>

#include "btree/btree_ops.h"
#include "merge/schema_compare.h"

namespace {

constexpr int32_t kFirstCapacity = 8;
// Capacities double from 8, so the largest one allowed is 67108864; the next, 134217728, is one
// above this limit and is refused. The limit also keeps the doubling far from int32_t overflow.
constexpr int32_t kMaxCapacity = 134217727;

// The lengths must match as well as the letters, so a token such as "CHECKS" is not taken for
// "CHECK".
bool tokenIs(const char* at, int length, const char* word) {
  return length == static_cast<int>(strlen(word)) && sqlite3_strnicmp(at, word, length) == 0;
}

bool findsWord(const char* start, const char* end, const char* word) {
  return schemaFindToken(start, end, word, static_cast<int>(strlen(word))) != nullptr;
}

int appendColumn(SchemaIr* ir, int32_t* capacity, const char* start, const char* end, const char* nameStart,
                 int nameLength) {
  if (ir->columnCount == *capacity) {
    const int32_t grown = *capacity == 0 ? kFirstCapacity : *capacity * 2;
    if (grown > kMaxCapacity) return SQLITE_NOMEM;
    auto* columns = static_cast<ParsedColumn*>(
        sqlite3_realloc64(ir->columns, sizeof(ParsedColumn) * static_cast<uint64_t>(grown)));
    if (columns == nullptr) return SQLITE_NOMEM;
    // Stored at once because the realloc may have freed the old block. If a string allocation
    // below fails, the IR still owns a valid array with its old count.
    ir->columns = columns;
    *capacity = grown;
  }
  char* definition = sqlite3_mprintf("%.*s", static_cast<int>(end - start), start);
  char* name = sqlite3_mprintf("%.*s", nameLength, nameStart);
  if (definition == nullptr || name == nullptr) {
    sqlite3_free(definition);
    sqlite3_free(name);
    return SQLITE_NOMEM;
  }
  // Quotes are removed before the case is folded, so "Total" in double quotes and a bare TOTAL
  // both become total. Only A to Z are folded; bytes outside ASCII stay as they are.
  sqlite3Dequote(name);
  for (char* p = name; *p != '\0'; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  // The count rises only once both strings exist, so schemaIrClear never meets a half-filled
  // column.
  ir->columns[ir->columnCount++] = ParsedColumn{name, definition};
  return SQLITE_OK;
}

// The IR's flags and signatures, so that a failed element can put them back.
struct SignatureState {
  // These are copies and not saved pointers, because schemaAppendSig frees the string it replaces.
  char* foreignKey;
  char* check;
  int32_t hasForeignKey;
  int32_t hasCheck;
};

}  // namespace

int schemaAppendSig(char** signature, const char* text, int length) {
  if (length < 0) length = static_cast<int>(strlen(text));
  if (length < 1) return SQLITE_OK;
  const bool hasText = *signature != nullptr && (*signature)[0] != '\0';
  // The joined text is built before the old one is freed, since it reads from it; on failure the
  // old signature therefore survives. Appending CHECK(b>0) to CHECK(a>0) gives the two clauses on
  // separate lines.
  char* joined = sqlite3_mprintf("%s%s%.*s", hasText ? *signature : "", hasText ? "\n" : "", length, text);
  if (joined == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*signature);
  *signature = joined;
  return SQLITE_OK;
}

// May fail after it has already changed flags or signatures. schemaIrAddSegment restores them, so
// any other caller needs a rollback of its own.
int schemaIrNoteColumnConstraints(SchemaIr* ir, const char* definition) {
  const char* end = definition + strlen(definition);
  const char* references = schemaFindToken(definition, end, "REFERENCES", 10);
  if (references != nullptr) {
    ir->hasForeignKey = 1;
    // The text runs from REFERENCES to the end of the definition, so a later NOT NULL, for
    // example, is part of the signature too.
    if (schemaAppendSig(&ir->foreignKeySignature, references, static_cast<int>(end - references)) != SQLITE_OK) {
      return SQLITE_NOMEM;
    }
  }
  const char* at = definition;
  while (const char* check = schemaFindToken(at, end, "CHECK", 5)) {
    ir->hasCheck = 1;
    const char* clauseEnd = check + 5;
    const char* next = schemaSkipTrivia(clauseEnd, end);
    int type = 0;
    const int length = schemaTokenAt(next, end, &type);
    // A CHECK that ends the definition is accepted, and only the word is recorded. Characters that
    // remain but do not form a token make the text unreadable.
    if (next < end && (length == 0 || type == TK_ILLEGAL)) return SQLITE_CORRUPT;
    if (length > 0 && type == TK_LP) {
      clauseEnd = schemaPastMatchingParen(next, end);
      if (clauseEnd == nullptr) return SQLITE_CORRUPT;
    }
    if (schemaAppendSig(&ir->checkSignature, check, static_cast<int>(clauseEnd - check)) != SQLITE_OK) {
      return SQLITE_NOMEM;
    }
    // The search resumes behind the closing parenthesis, so a word CHECK inside the expression is
    // not recorded a second time.
    at = clauseEnd;
  }
  return SQLITE_OK;
}

int schemaIrAddSegment(SchemaIr* ir, int32_t* capacity, const char* start, const char* end) {
  while (start < end && schemaIsAsciiSpace(*start)) start++;
  while (end > start && schemaIsAsciiSpace(end[-1])) end--;
  // An element of white space alone is accepted and adds nothing, while one holding only comments
  // fails at the token test below.
  if (start == end) return SQLITE_OK;
  const char* first = schemaSkipTrivia(start, end);
  int type = 0;
  int length = schemaTokenAt(first, end, &type);
  if (length == 0 || type == TK_ILLEGAL) return SQLITE_CORRUPT;

  const SignatureState before{ir->foreignKeySignature == nullptr ? nullptr : sqlite3_mprintf("%s", ir->foreignKeySignature),
                              ir->checkSignature == nullptr ? nullptr : sqlite3_mprintf("%s", ir->checkSignature),
                              ir->hasForeignKey, ir->hasCheck};
  // A null copy is a failure only when there was a signature to copy; otherwise it just records
  // that none existed.
  if ((ir->foreignKeySignature != nullptr && before.foreignKey == nullptr) ||
      (ir->checkSignature != nullptr && before.check == nullptr)) {
    sqlite3_free(before.foreignKey);
    sqlite3_free(before.check);
    return SQLITE_NOMEM;
  }
  int rc = SQLITE_OK;
  // The first token alone decides between a table constraint and a column definition.
  const bool constraint =
      type == TK_CONSTRAINT || type == TK_PRIMARY || type == TK_UNIQUE || type == TK_CHECK || type == TK_FOREIGN;
  if (constraint) {
    const char* at = first;
    bool ended = false;
    if (type == TK_CONSTRAINT) {
      // Steps over the constraint's name to reach its keyword: in CONSTRAINT c CHECK (a > 0), `at`
      // moves to c and then to CHECK. If the text ends before a keyword, the element is accepted
      // without being recorded.
      at = schemaSkipTrivia(first + length, end);
      length = schemaTokenAt(at, end, &type);
      if (length == 0) {
        ended = true;
      } else {
        at = schemaSkipTrivia(at + length, end);
        length = schemaTokenAt(at, end, &type);
        ended = length == 0;
      }
    }
    if (!ended) {
      // The whole element goes into the signature, including any CONSTRAINT name, so renaming a
      // constraint changes the signature. A plain PRIMARY KEY or UNIQUE constraint matches none of
      // the branches and leaves the IR unchanged.
      const int elementLength = static_cast<int>(end - start);
      if (tokenIs(at, length, "CHECK")) {
        ir->hasCheck = 1;
        rc = schemaAppendSig(&ir->checkSignature, start, elementLength);
      } else if (tokenIs(at, length, "FOREIGN") || findsWord(at, end, "REFERENCES")) {
        ir->hasForeignKey = 1;
        rc = schemaAppendSig(&ir->foreignKeySignature, start, elementLength);
      } else if (findsWord(at, end, "CHECK")) {
        ir->hasCheck = 1;
        rc = schemaAppendSig(&ir->checkSignature, start, elementLength);
      }
    }
  } else {
    rc = appendColumn(ir, capacity, start, end, first, length);
    if (rc == SQLITE_OK) {
      rc = schemaIrNoteColumnConstraints(ir, ir->columns[ir->columnCount - 1].definition);
      if (rc != SQLITE_OK) {
        // The column has to be stored before its clauses are read from it, so a failure takes it
        // off again. The grown array stays, in step with *capacity.
        ir->columnCount--;
        sqlite3_free(ir->columns[ir->columnCount].name);
        sqlite3_free(ir->columns[ir->columnCount].definition);
      }
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_free(ir->foreignKeySignature);
    sqlite3_free(ir->checkSignature);
    ir->foreignKeySignature = before.foreignKey;
    ir->checkSignature = before.check;
    ir->hasForeignKey = before.hasForeignKey;
    ir->hasCheck = before.hasCheck;
  } else {
    sqlite3_free(before.foreignKey);
    sqlite3_free(before.check);
  }
  return rc;
}

// Overwrites the IR without freeing it, so an IR already in use must go through schemaIrClear
// first.
int schemaIrBuild(const char* createSql, SchemaIr* ir) {
  *ir = SchemaIr{};
  if (createSql == nullptr) return SQLITE_OK;
  const char* end = createSql + strlen(createSql);
  const char* at = createSql;
  int type = 0;
  for (;;) {
    const int length = schemaTokenAt(at, end, &type);
    if (length == 0 || type == TK_ILLEGAL) return SQLITE_CORRUPT;
    at += length;
    if (type == TK_LP) break;
  }
  int32_t capacity = 0;
  // Starts at 1 because the loop above has already consumed the opening parenthesis.
  int depth = 1;
  const char* segment = at;
  for (;;) {
    const int length = schemaTokenAt(at, end, &type);
    if (length == 0 || type == TK_ILLEGAL) {
      schemaIrClear(ir);
      return SQLITE_CORRUPT;
    }
    if (type == TK_LP) depth++;
    if (type == TK_RP) depth--;
    // The depth is updated before this test, so the closing parenthesis itself ends the last
    // element. In a DECIMAL(10,2), b TEXT the first comma is met at depth 2 and is kept; the
    // second, at depth 1, ends column a.
    if ((type == TK_COMMA && depth == 1) || depth == 0) {
      const int rc = schemaIrAddSegment(ir, &capacity, segment, at);
      if (rc != SQLITE_OK) {
        schemaIrClear(ir);
        return rc;
      }
      segment = at + length;
    }
    at += length;
    if (depth == 0) return SQLITE_OK;
  }
}

void freeColumns(ParsedColumn* columns, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    sqlite3_free(columns[i].name);
    sqlite3_free(columns[i].definition);
  }
  sqlite3_free(columns);
}

void schemaIrClear(SchemaIr* ir) {
  freeColumns(ir->columns, ir->columnCount);
  sqlite3_free(ir->foreignKeySignature);
  sqlite3_free(ir->checkSignature);
  *ir = SchemaIr{};
}

int schemaIrSignaturesSame(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return schemaTokensEquivalent(a, a + strlen(a), b, b + strlen(b));
}

// The test runs one way only: columns that the side has added are not looked at, and an ancestor
// without columns gives 1.
int schemaIrAncestorColumnsSame(const SchemaIr* anc, const SchemaIr* side, int ignoreChecks, int32_t* same) {
  *same = 1;
  for (int32_t i = 0; i < anc->columnCount; i++) {
    const ParsedColumn* mate = nullptr;
    for (int32_t j = 0; j < side->columnCount && mate == nullptr; j++) {
      if (sqlite3_stricmp(side->columns[j].name, anc->columns[i].name) == 0) mate = &side->columns[j];
    }
    if (mate == nullptr) {
      *same = 0;
      return SQLITE_OK;
    }
    const char* a = anc->columns[i].definition;
    const char* b = mate->definition;
    char* aCopy = nullptr;
    char* bCopy = nullptr;
    // The stripped copies exist only in this mode. Otherwise both stay null and freeing them does
    // nothing.
    if (ignoreChecks) {
      aCopy = schemaColumnWithoutChecks(a);
      bCopy = schemaColumnWithoutChecks(b);
      if (aCopy == nullptr || bCopy == nullptr) {
        sqlite3_free(aCopy);
        sqlite3_free(bCopy);
        return SQLITE_NOMEM;
      }
      a = aCopy;
      b = bCopy;
    }
    const int equivalent = schemaTokensEquivalent(a, a + strlen(a), b, b + strlen(b));
    sqlite3_free(aCopy);
    sqlite3_free(bCopy);
    if (!equivalent) {
      *same = 0;
      return SQLITE_OK;
    }
  }
  return SQLITE_OK;
}
