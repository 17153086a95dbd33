// A growable array of plain items in SQLite's allocator: running out of memory is a result code,
// never an exception, and an array handed to a C caller is freed with sqlite3_free.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "btree/array_growth.h"
#include "sqlite3.h"

template <typename T>
class SqliteArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Larger arrays would pass 2^31 bytes.
  static constexpr int32_t kMaxItems = static_cast<int32_t>(INT32_MAX / sizeof(T));

  SqliteArray() = default;
  ~SqliteArray() { sqlite3_free(items_); }
  SqliteArray(const SqliteArray&) = delete;
  SqliteArray& operator=(const SqliteArray&) = delete;

  // Room for at least n items; SQLITE_NOMEM leaves the array as it was.
  int reserve(int32_t n) {
    if (n <= capacity_) return SQLITE_OK;
    auto* grown = static_cast<T*>(sqlite3_realloc64(items_, static_cast<sqlite3_uint64>(n) * sizeof(T)));
    if (grown == nullptr) return SQLITE_NOMEM;
    items_ = grown;
    capacity_ = n;
    return SQLITE_OK;
  }
  // Room for at least n items, at least doubling the capacity when it grows, so a loop that
  // appends runs of items copies each item a bounded number of times.
  int reserveForAppend(int32_t n) {
    if (n <= capacity_) return SQLITE_OK;
    const int64_t doubled = std::min<int64_t>(int64_t{capacity_} * 2, kMaxItems);
    return reserve(static_cast<int32_t>(std::max<int64_t>(n, doubled)));
  }
  // Appends, doubling the capacity from 16 when full.
  int push(const T& item) {
    int rc = growForOneMore(items_, size_, capacity_, 16, kMaxItems);
    if (rc != SQLITE_OK) return rc;
    items_[size_++] = item;
    return SQLITE_OK;
  }
  void truncate(int32_t n) { size_ = n; }
  // Hands the items to the caller (sqlite3_free); the array is left empty.
  T* release() {
    T* items = items_;
    items_ = nullptr;
    size_ = capacity_ = 0;
    return items;
  }

  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }
  int32_t size() const { return size_; }
  int32_t capacity() const { return capacity_; }

 private:
  T* items_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};
