// The working catalog a versioned btree flushed last, kept so that the next flush after changes of
// table data alone copies it with the new roots instead of running the canonical writer again:
// status, staging and commits flush the catalog on every call, and the writer's cost grows with
// every table of the database. The kept blob is used only while everything the writer reads
// besides the roots is as it was then, so the copy is byte for byte what the writer would give.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"

struct ProllyBtree;
struct FlushedCatalog;

// dbIndex is where the connection attached the btree; nothing is kept for a btree it did not attach.

// The blob of the btree's own catalog as the canonical writer would write it now, patched from the
// kept one, in a new sqlite3_malloc buffer. SQLITE_NOTFOUND when nothing is kept or the kept blob
// no longer applies (the caller runs the writer); SQLITE_NOMEM.
int flushedCatalogPatch(ProllyBtree* p, int dbIndex, uint8_t** blob, int32_t* length);

// Keeps a copy of the blob the canonical writer just wrote for the btree's own catalog, with the
// entry position each of its entries came from (sources, empty when unknown), in place of what was
// kept. Best effort: what cannot be kept is not, and the next flush runs the writer.
void flushedCatalogRemember(ProllyBtree* p, int dbIndex, const uint8_t* blob, int32_t length,
                            const SqliteArray<int32_t>& sources);

// Frees what the btree keeps; null does nothing.
void flushedCatalogFree(FlushedCatalog* kept);
