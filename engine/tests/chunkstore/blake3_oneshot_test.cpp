// BLAKE3 behind blake3_hash_oneshot against the published test vectors (input n bytes of i % 251), and
// the batch of many inputs against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chunkstore/hashing/blake3_oneshot.h"
#include "chunkstore/hashing/blake3_batch.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

struct Vector {
  size_t length;
  const char* hash;
};

// Lengths on both sides of the 64-byte block and the 1024-byte chunk boundaries and of the SIMD
// degrees, so every dispatch path and the tree mode are exercised.
constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3Oneshot, MatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    std::vector<uint8_t> input(v.length);
    for (size_t i = 0; i < v.length; ++i) input[i] = static_cast<uint8_t>(i % 251);
    uint8_t full[32];
    blake3_hash_oneshot(input.data(), input.size(), full, sizeof full);
    EXPECT_EQ(hex(full, 32), v.hash) << "length " << v.length;
    // A chunk address is the first 20 bytes of the same output.
    uint8_t address[20];
    blake3_hash_oneshot(input.data(), input.size(), address, sizeof address);
    EXPECT_EQ(hex(address, 20), std::string(v.hash, 40)) << "length " << v.length;
  }
}

TEST(Blake3Oneshot, ExtendedOutputStartsWithTheShortOne) {
  const char text[] = "vaskmere";
  uint8_t shortOut[32], longOut[100];
  blake3_hash_oneshot(text, sizeof text - 1, shortOut, sizeof shortOut);
  blake3_hash_oneshot(text, sizeof text - 1, longOut, sizeof longOut);
  EXPECT_EQ(hex(shortOut, 32), hex(longOut, 32));
}

// Every length up to three chunks and the chunk boundaries up to the longest input, at varied
// alignments and in an order that mixes chunk counters and block counts; more chunks than one round
// of the batch holds; outputs of 20 and 32 bytes.
TEST(Blake3Batch, EqualsOneInputAtATime) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 3 * 1024 + 100; ++n) lengths.push_back(n);
  for (uint32_t chunks = 4; chunks <= BLAKE3_BATCH_INPUT_MAX / 1024; ++chunks) {
    for (uint32_t n : {chunks * 1024 - 65, chunks * 1024 - 1, chunks * 1024, chunks * 1024 + 1}) {
      if (n <= BLAKE3_BATCH_INPUT_MAX) lengths.push_back(n);
    }
  }
  for (size_t i = 0; i < lengths.size(); ++i) std::swap(lengths[i], lengths[(i * 7919) % lengths.size()]);
  std::vector<uint8_t> data(BLAKE3_BATCH_INPUT_MAX + 97);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
  std::vector<const uint8_t*> inputs;
  for (size_t i = 0; i < lengths.size(); ++i) inputs.push_back(data.data() + i % 97);
  for (size_t outputLength : {size_t{20}, size_t{32}}) {
    std::vector<uint8_t> outputs(inputs.size() * outputLength);
    blake3_hash_batch(inputs.data(), lengths.data(), inputs.size(), outputs.data(), outputLength);
    for (size_t i = 0; i < inputs.size(); ++i) {
      uint8_t expected[32];
      blake3_hash_oneshot(inputs[i], lengths[i], expected, outputLength);
      ASSERT_EQ(hex(outputs.data() + i * outputLength, outputLength), hex(expected, outputLength))
          << "length " << lengths[i] << ", output " << outputLength;
    }
  }
}

}  // namespace
