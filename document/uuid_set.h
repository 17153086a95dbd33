// A set of UUIDs with open addressing in one flat table, for the identity checks that run over
// every container and run of a document: no allocation per element, unlike a node-based set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/uuid.h"

namespace document {

class UuidSet {
 public:
  explicit UuidSet(std::size_t expected = 0) { resize(capacityFor(expected)); }

  // Adds the identifier; false when it was there already.
  bool insert(const Uuid& uuid) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    if (!place(uuid)) return false;
    ++count_;
    return true;
  }

 private:
  static std::size_t capacityFor(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    return capacity;
  }

  // The splitmix64 finaliser over both halves: identifiers that differ only in a few bytes still
  // spread over the whole table.
  static std::uint64_t mix(const Uuid& uuid) {
    std::uint64_t low, high;
    std::memcpy(&low, uuid.bytes().data(), sizeof low);
    std::memcpy(&high, uuid.bytes().data() + sizeof low, sizeof high);
    std::uint64_t x = low ^ (high * 0x9E3779B97F4A7C15ULL);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }

  bool place(const Uuid& uuid) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(uuid) & mask;; i = (i + 1) & mask) {
      if (!used_[i]) {
        used_[i] = true;
        slots_[i] = uuid;
        return true;
      }
      if (slots_[i] == uuid) return false;
    }
  }

  void resize(std::size_t capacity) {
    slots_.assign(capacity, Uuid());
    used_.assign(capacity, false);
  }

  void grow() {
    std::vector<Uuid> old;
    old.reserve(count_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (used_[i]) old.push_back(slots_[i]);
    }
    resize(slots_.size() * 2);
    for (const Uuid& uuid : old) place(uuid);
  }

  std::vector<Uuid> slots_;
  std::vector<bool> used_;
  std::size_t count_ = 0;
};

}  // namespace document
