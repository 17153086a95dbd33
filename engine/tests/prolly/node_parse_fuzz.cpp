// Fuzz target for node parsing: any bytes, stored whole or with a few trailing bytes missing, are
// either refused or parse into a view whose every entry can be read and searched within bounds.
#include <cstdint>
#include <cstring>
#include <memory>

#include "prolly/byte_order.h"
#include "prolly/node.h"

using namespace prolly;

namespace {

void readEverything(const ProllyNode& node, const uint8_t* probe, int32_t probeLength) {
  uint64_t sink = 0;
  for (int i = 0; i < node.count; ++i) {
    const uint8_t* key = nodeKey(&node, i);
    for (int32_t b = 0; b < nodeKeyLength(&node, i); ++b) sink += key[b];
    const uint8_t* value = nodeValue(&node, i);
    const uint8_t* storedEnd = node.data + node.storedLength;
    for (const uint8_t* p = value; p < value + nodeValLength(&node, i) && p < storedEnd; ++p) sink += *p;
    if (nodeHasSubtreeCounts(&node)) sink += nodeSubtreeCount(&node, i);
  }
  int cmp = 0;
  if ((node.flags & kKeyKindMask) == kKeyKindInt) {
    int64_t key = probeLength >= 8 ? decodeIntKey(probe) : 0;
    sink += uint64_t(prollyNodeSearchInt(&node, key, &cmp));
  } else {
    sink += uint64_t(prollyNodeSearchBlob(&node, probe, probeLength, &cmp));
  }
  // Keeps the reads from being optimised away.
  asm volatile("" : : "r"(sink) : "memory");
}

}  // namespace

// Input: 2 bytes (little-endian) of trailing bytes left unstored, then the chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 24)) return 0;
  int32_t declared = int32_t(size - 2);
  int32_t missing = int32_t(decodeFixed16(data));
  int32_t stored = missing > declared ? 0 : declared - missing;
  // Exactly the stored bytes, so a read past them is caught.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[stored > 0 ? size_t(stored) : 1]);
  if (stored > 0) std::memcpy(chunk.get(), data + 2, size_t(stored));
  ProllyNode node;
  if (prollyNodeParseSparse(&node, chunk.get(), declared, stored) == 0) {
    const uint8_t* probe = stored > 8 ? chunk.get() + stored / 2 : chunk.get();
    int32_t probeLength = stored > 8 ? (stored - stored / 2 > 12 ? 12 : stored - stored / 2) : 0;
    readEverything(node, probe, probeLength);
  }
  return 0;
}
