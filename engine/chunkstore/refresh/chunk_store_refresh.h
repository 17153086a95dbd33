// Refresh from disk: readers take no lock and notice another connection's commits by the file growing
// past the end they know. A grown file whose last known commit record is still in place is replayed
// from there (the cheap path); anything else (a replaced file, local state the replay cannot keep, the
// writer lock held) reopens the file and adopts its state.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Brings the store's view up to date without locking; changed (may be null) reports whether anything
// was refreshed. Nothing is looked at while refreshPinned is set; forceReload reopens unconditionally.
int chunkStoreRefreshIfChanged(ChunkStore* store, int* changed);

// Whether chunkStoreRefreshIfChanged would find anything to refresh, without refreshing.
int chunkStoreLookForChanges(ChunkStore* store, int* changed);

// changed: the file grew past fileEnd, or a file appeared where none was open. replaced (may be null):
// the file at the path is a different file that still holds this store's history. A different file
// that does not sets moved and reports no change. While the store keeps the writer lock nothing can
// have changed and nothing is looked at. SQLITE_OK or an I/O error.
int chunkStoreDetectExternalChanges(ChunkStore* store, int* changed, int* replaced);

// Replays the tail appended after fileEnd. SQLITE_MISMATCH when the store's state or the file does not
// allow it and a full reload is needed instead; SQLITE_OK; or another error.
int chunkStoreIncrementalTailRefresh(ChunkStore* store);

// Asks the VFS whether the open file is no longer the one at the path; a VFS that cannot tell
// (SQLITE_NOTFOUND) answers not moved.
int chunkStoreFileHasMoved(ChunkStore* store, bool* moved);
