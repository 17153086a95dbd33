/*
 * Opens a chunk store during construction, keeps the result code, and closes it on destruction.
 */
#include "opened_store.h"

#include "chunkstore/store/chunk_store_ops.h"

OpenedStore::OpenedStore(const std::string& path, int flags, sqlite3_vfs* vfs)
    : openRc_(chunkStoreOpen(&store_, vfs, path.c_str(), flags)) {}

OpenedStore::~OpenedStore() { chunkStoreClose(&store_); }
