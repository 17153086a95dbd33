// What the prolly-tree layer uses of the chunk store: chunk addresses, the key hash of the chunker,
// and reading and writing chunks (chunkStoreGet/GetSparse/Put/PutSparse).
#pragma once

#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/prolly_hash.h"
#include "chunkstore/xxh32.h"
