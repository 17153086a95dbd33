// Looking at the file at a store's path: whether it is still the file the store has open, another
// file that holds the store's history (replaced), or another one entirely (moved); and whether it grew
// past the end the store knows.
#pragma once

#include "chunkstore/store/chunk_store.h"

// changed: the file grew past fileEnd, or a file appeared where none was open. replaced (may be null):
// the file at the path is a different file that still holds this store's history. A different file
// that does not sets moved and reports no change. While the store keeps the writer lock nothing can
// have changed and nothing is looked at. SQLITE_OK or an I/O error.
int chunkStoreDetectExternalChanges(ChunkStore* store, int* changed, int* replaced);

// Right after the lock file was taken: sets moved when the file at the path is no longer this store's,
// clears it otherwise. SQLITE_OK or the VFS's error.
int chunkStoreNoteMovedUnderLock(ChunkStore* store);

// Whether the file now at the store's path is this store's file: true for a store that never wrote,
// else when that file holds the commit of one of this store's branch heads. Only SQLITE_NOMEM and
// SQLITE_IOERR_NOMEM are returned as errors; any other failure answers not ours.
int chunkStoreMovedFileIsOurs(ChunkStore* store, bool* ours);

// Asks the VFS whether the open file is no longer the one at the path; a VFS that cannot tell
// (SQLITE_NOTFOUND) answers not moved.
int chunkStoreFileHasMoved(ChunkStore* store, bool* moved);
