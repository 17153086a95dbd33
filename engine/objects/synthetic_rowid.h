/*
** Synthetic rowids: the 64-bit row identity the SQL engine sees for a row of a table without
** rowids (the update hook, the last-insert rowid, OP_Rowid). The same key always gives the same
** number, from the row's record as from its stored sort key:
**
**   - a key description with exactly one key field whose value is an integer: that integer;
**   - otherwise the hash of the row's sort key (without a key description, or when no sort key
**     can be built from the record, of the record bytes):
**       ((XXH32(bytes, seed 0) & 0x7FFFFFFF) << 32) | XXH32(bytes, seed 0x9E3779B9)
**     which is never negative; 0 becomes 1, and missing or empty bytes give 1.
**
** The second seed is 0x9E3779B9, not xxHash's prime 0x9E3779B1.
**
** C and C++: the virtual machine calls these from SQLite's own sources.
*/
#ifndef VASKMERE_SYNTHETIC_ROWID_H
#define VASKMERE_SYNTHETIC_ROWID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KeyInfo;

/* The rowid of a row from its stored sort key; keyInfo may be null. */
int64_t vaskmereSyntheticRowidFromSortKey(const void* sortKey, int length, const struct KeyInfo* keyInfo);

/* The rowid of a row from its record; keyInfo may be null. */
int64_t vaskmereSyntheticRowidFromRecord(const void* record, int length, const struct KeyInfo* keyInfo);

#ifdef __cplusplus
}
#endif

#endif
