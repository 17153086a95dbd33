// Index entries that arrive in key order on an empty tree (CREATE INDEX, REINDEX, the transfer of
// INSERT INTO ... SELECT, the sorter's output) go straight into a chunker instead of a pending entry
// each. While a stream is open its entries are in no tree and no pending map, so everything else
// that may look at that table first settles it: the stream is finished into the table's root
// (another cursor opening on the table, a catalog lookup or flush of it, a savepoint, a commit, any
// operation of the writing cursor but the next append), or dropped by a rollback that restores the
// table as it was before the stream began. A failure to write what was streamed stays on the
// handle and fails every later cursor open, release and commit until the transaction is rolled
// back, so it never reads as success.
#pragma once

#include "btree/prolly_btree.h"

// Appends one entry through the cursor's stream, starting one when the cursor may: a bulk write
// cursor on an empty blob-keyed tree with no pending edits and no other cursor. *taken is false
// when the entry must take the ordinary path (no stream, or the key is not above the last one).
int tableStreamAppend(ProllyBtCursor* cur, const uint8_t* key, int32_t keyLength, const uint8_t* value,
                      int32_t valueLength, bool* taken);

// Finishes an open stream into its table's root and puts the writing cursor on the last entry.
// Returns the handle's stream failure, old or new.
int settleTableStream(ProllyBtree* p);

// Settles the stream when it writes that table; SQLITE_OK when it writes another or none is open.
int settleTableStreamOf(ProllyBtree* p, uint32_t tableNumber);

// Drops an open stream and forgets a stream failure: a rollback to a state before the stream.
void dropTableStream(ProllyBtree* p);

// The operations of a cursor while it streams: an append stays in the stream, anything else
// settles it and runs as on any versioned cursor.
extern const BtCursorOps prollyStreamingCursorOps;
