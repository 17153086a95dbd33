// The chunk store's get, read-ahead and put services as the tree code calls them, counted on the way
// in, with a switch that makes puts fail. The linker puts the counting functions in front of the services in
// every program that links this (see the --wrap options in CMakeLists.txt), so the calls the library
// makes are seen too. Counts cover every store of the process; tests compare them before and after.
#pragma once

#include <cstdint>

namespace prolly_test {

struct StoreCalls {
  int64_t gets = 0;  // chunkStoreGet and chunkStoreGetSparse
  int64_t readAheadChunks = 0;  // chunks handed out by chunkStoreReadAhead and chunkStoreReadAheadUnhashed
  int64_t puts = 0;  // chunkStorePut, chunkStorePutHashed and chunkStorePutSparse, failed ones included
};

StoreCalls storeCalls();

// The next `count` puts succeed, then every put fails with SQLITE_NOMEM and stores nothing; -1 turns
// it off.
void failPutsAfter(int64_t count);

}  // namespace prolly_test
