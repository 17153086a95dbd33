/*
** The engine functions that SQLite's own sources call. Every change the engine makes inside an
** SQLite function is a small insert calling one function declared here; the logic lives in
** engine code. Included by sqliteInt.h right after btree.h, so it sees SQLite's types.
*/
#ifndef VASKMERE_HOOKS_H
#define VASKMERE_HOOKS_H

/* The stock btree inside a connection's database handle, or NULL when the handle is NULL or
** not a stock SQLite file. Stock btree code (btree.c, btmutex.c, backup.c) reads the handles of
** db->aDb[] only through this. */
SQLITE_PRIVATE OrigBtree *vaskmereStockBtree(Btree *p);

/* The payload of the cursor's current entry: returns a pointer to it with the number of bytes
** available there in *pAvailable, and the full payload size in *pSize. NULL for a NULL cursor. */
SQLITE_PRIVATE const void *sqlite3BtreePayloadFetchWithSize(BtCursor *pCur, u32 *pAvailable, u32 *pSize);

#endif
