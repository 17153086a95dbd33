// Growth of the engine's sqlite3_malloc arrays: a first capacity, then doubling, up to a limit
// beyond which the allocation counts as failed.
#pragma once

#include <cstdint>

#include "sqlite3.h"

// Makes room for one more element. SQLITE_NOMEM when the allocation fails or the doubled
// capacity would pass maxCapacity; the array is unchanged then.
template <typename T>
int growForOneMore(T*& array, int32_t count, int32_t& capacity, int32_t firstCapacity, int32_t maxCapacity) {
  if (count < capacity) return SQLITE_OK;
  int64_t wanted = capacity == 0 ? firstCapacity : int64_t{capacity} * 2;
  if (wanted > maxCapacity) return SQLITE_NOMEM;
  auto* grown = static_cast<T*>(sqlite3_realloc64(array, static_cast<sqlite3_uint64>(wanted) * sizeof(T)));
  if (grown == nullptr) return SQLITE_NOMEM;
  array = grown;
  capacity = static_cast<int32_t>(wanted);
  return SQLITE_OK;
}
