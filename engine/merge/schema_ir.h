// A CREATE TABLE text split into its column definitions, with one signature of its foreign-key
// clauses and one of its CHECK clauses, read with the SQL engine's tokenizer; never executed.
#pragma once

#include <cstdint>

// One column of a CREATE TABLE text.
struct ParsedColumn {
  char* name;        // owned; dequoted as the SQL engine dequotes identifiers, ASCII lower case
  char* definition;  // owned; the column's whole definition, white space trimmed at both ends
};

struct SchemaIr {
  ParsedColumn* columns;  // owned, in definition order
  int32_t columnCount;
  char* foreignKeySignature;  // owned or null: the foreign-key clauses joined by a newline
  char* checkSignature;       // owned or null: the CHECK clauses joined by a newline
  int32_t hasForeignKey;
  int32_t hasCheck;
};

// 0 with the IR of the text (a null text gives an empty IR); 11 when the text is empty or cannot
// be read (no "(", unbalanced parentheses, an illegal token, an element of comments only); 7 when
// out of memory. The IR is empty after a failure. Text after the closing ")" is not looked at.
int schemaIrBuild(const char* createSql, SchemaIr* ir);

// Adds one top-level element of the column list: a column definition, or a table constraint whose
// CHECK or foreign-key text joins its signature. 0, 11 or 7; a failed add leaves the IR as it was.
int schemaIrAddSegment(SchemaIr* ir, int32_t* capacity, const char* start, const char* end);

// Notes the REFERENCES clause and every CHECK clause of one column definition. 0, 11 or 7.
int schemaIrNoteColumnConstraints(SchemaIr* ir, const char* definition);

// Appends the text (length below 0: all of it) to a signature, after a newline when the signature
// is not empty. 0 or 7.
int schemaAppendSig(char** signature, const char* text, int length);

// Frees the columns and both signatures and zeroes the IR.
void schemaIrClear(SchemaIr* ir);

// Token equivalence of two signatures; absent reads as empty.
int schemaIrSignaturesSame(const char* a, const char* b);

// 0 with *same 1 when every ancestor column is on the side (by name, ASCII case ignored) with an
// equivalent definition, compared without CHECK clauses when `ignoreChecks` is set; 7 when out of
// memory.
int schemaIrAncestorColumnsSame(const SchemaIr* anc, const SchemaIr* side, int ignoreChecks, int32_t* same);

// Frees every name and definition, then the array.
void freeColumns(ParsedColumn* columns, int32_t count);
