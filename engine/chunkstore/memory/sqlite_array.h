// Arrays from the SQL engine's allocator, which the engine's memory comes from, freed with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "sqlite3.h"

template <typename T>
using SqliteArray = std::unique_ptr<T, decltype(&sqlite3_free)>;

// Room for `count` elements (at least one); null when memory runs out.
template <typename T>
SqliteArray<T> allocateArray(int64_t count) {
  return {static_cast<T*>(sqlite3_malloc64(sizeof(T) * static_cast<uint64_t>(std::max<int64_t>(count, 1)))),
          sqlite3_free};
}
