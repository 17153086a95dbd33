// Reading a stored CREATE TABLE text the way the patch needs it, without running it: where its
// column list opens, its column items, and the name at the start of an item. Quoted runs (double
// quotes, single quotes and backticks with doubled quote characters inside, and square brackets)
// are skipped throughout.
#pragma once

#include <cstdint>

// The first "(" outside quoted runs, or null.
const char* patchOpenParen(const char* sql);

// Item `index` (0-based; negative: the last) of the column list, split at commas outside quotes
// and parentheses and trimmed of white space: a pointer into the text and a length. SQLITE_OK;
// SQLITE_CORRUPT for a missing "(", an unterminated list or an empty item; SQLITE_NOTFOUND for an
// index past the last item.
int patchSchemaItem(const char* sql, int index, const char** item, int32_t* length);

// The length of the name that starts the item, as written: a double-quoted or backticked name to
// its closing quote, a bracketed one through its "]", any other up to white space, "," or "(".
int32_t patchLeadingNameLength(const char* item, int32_t length);
