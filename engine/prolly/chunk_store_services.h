// What the prolly-tree layer uses of the chunk store: chunk addresses, the key hash of the chunker,
// and reading and writing chunks (chunkStoreGet/GetSparse/Put/PutSparse).
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/hashing/xxh32.h"
#include "chunkstore/store/chunk_store_ops.h"
