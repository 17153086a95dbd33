// Helpers for the writer lock and refresh tests: stores opened on one file the way separate
// connections open it, and a writer that appends commits under them.
#pragma once

#include <string>
#include <vector>

#include "chunkstore/store/chunk_store.h"
#include "opened_store.h"
#include "store_fixture.h"

// The head commit chunk's bytes for a label; commits put it in the store so that the moved-file test
// can recognise the history.
std::string commitChunk(const std::string& label);

// Commits, as a writing connection does (lock, puts, refs, commit, unlock), the chunks and the head's
// commit chunk with every branch at that head (the first branch is the default). SQLITE_OK or the
// first error, after which the edits are rolled back.
int commitBranches(ChunkStore* writer, const std::vector<std::string>& branches, const std::string& head,
                   const std::vector<std::string>& chunks = {});

// Creates the store at path with one commit, branch main at the head, and closes it.
int seedStore(const std::string& path, const std::string& head = "c1");
