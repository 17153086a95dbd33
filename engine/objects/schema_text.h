// Schema text in one normal form, and the live CREATE text of one schema object.
//
// Two CREATE texts that differ only in how the object's name is written, in whitespace or in
// comments canonicalise to the same text, so that the catalog's schema hashes and every comparison
// of schemas see them as equal. Letter case and the contents of strings and quoted identifiers are
// never changed.
#pragma once

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

// The canonical form of a CREATE text. When `objectName` is given and the text starts (in any
// letter case, one space between the words) with "CREATE TABLE", "CREATE UNIQUE INDEX" or
// "CREATE INDEX", the header is rewritten with the canonical form of `objectName` in place of the
// name the text gives. The rest drops comments, folds runs of whitespace outside quotes into one
// space between tokens and leaves no space before "(", ")" or ",". A null `sql` gives the empty
// text. Returns a new text owned by the caller (free with sqlite3_free), or null when out of memory.
char* vaskmereCanonicalizeSchemaSql(const char* sql, const char* objectName);

// Appends an identifier bare when it is a plain ASCII identifier (letter or underscore, then
// letters, digits, underscores) that is not an SQL keyword; otherwise in double quotes, with each
// inner double quote doubled.
void appendCanonicalIdent(sqlite3_str* out, const char* ident);

// The position just after the identifier at `p`: a bracketed, double-, single- or back-quoted name
// (a doubled quote stands for one quote; an unclosed one runs to the end of the text), or a bare
// word that ends at "(" or whitespace.
const char* skipSchemaIdent(const char* p);

// Reads the CREATE text of one object from a schema's sqlite_master ("main" when `schemaName` is
// null), matching `tblName` too when it is not empty. SQLITE_OK with `*sqlOut` a new text (free
// with sqlite3_free) or null when the object does not exist or has no text; SQLITE_OK with
// nothing done when the connection, the type or the name is null; SQLITE_NOMEM, or the error of
// preparing or stepping the query.
int vaskmereLoadLiveSchemaSql(sqlite3* db, const char* type, const char* schemaName, const char* name,
                              const char* tblName, char** sqlOut);

#ifdef __cplusplus
}
#endif
