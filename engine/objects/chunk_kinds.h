// The kinds of chunk a store holds, as garbage collection tells them apart from the bytes alone, and
// the children (the chunks a chunk refers to) of each kind. The checks run in the order of the table
// below and the first that matches decides, so a chunk that could pass two tests has the earlier kind.
//
//   kind                   test
//   kProllyNode            >= 8 bytes beginning with the node magic "VKNP"
//   kCommit                byte 0 = 2, byte 1 (parent count) <= 8, and the commit layout adds up
//                          exactly to the length (below)
//   kConflicts             >= 6 bytes beginning with "VKC" and version byte 1
//   kConstraintViolations  >= 6 bytes beginning with "VKV" and version byte 1
//   kWorkingSet            byte 0 = 2, 3, 4 or 5 with a length of exactly 102, 207, 227 or 311
//   kCatalog               >= 5 bytes, byte 0 "D", "E" or "F" (an "F" catalog >= 13 bytes)
//   kRefs                  >= 5 bytes, byte 0 = 7 (the refs blob)
//   kUnknown               anything else, and every chunk shorter than 4 bytes
//
// Commit, version 2: u8 version, u8 parent count p (<= 8), p x 20-byte parent hash, 20-byte root
// catalog hash, i64 time, then author, email and message, each a u16 length and that many bytes;
// nothing after. Children: each parent in order, then the catalog.
//
// Catalog: u8 tag "D", "E" or "F"; u32 table count (<= 9999); an "F" catalog then has two u32 values;
// then per table: u32 table number, u8 flags, 20-byte tree root, 20-byte second hash, and for "D" one
// u16 length, for "E" and "F" three u16 lengths, followed by that many bytes of strings. Children:
// each table's tree root.
//
// Working set, by version byte: hashes at 1, 21, 41 and 82; at 62 when the byte at 61 is non-zero;
// from version 3 (length >= 143) at 103 and 123 when the byte at 102 is non-zero; version 4 (length
// >= 227) at 207; version 5 (length >= 311) at 291. Children in that order.
//
// Prolly node: an internal node's children are its entries' values, each a 20-byte hash; a leaf has
// none. Refs blob: every hash in blob order. Conflicts and violations blobs have no children. An
// unknown chunk cannot be walked: SQLITE_CORRUPT.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "prolly/node.h"

enum VaskmereChunkKind : int {
  kChunkUnknown = 0,
  kChunkCommit = 1,
  kChunkProllyNode = 2,
  kChunkCatalog = 3,
  kChunkWorkingSet = 4,
  kChunkRefs = 5,
  kChunkConflicts = 6,
  kChunkConstraintViolations = 7,
};

VaskmereChunkKind vaskmereClassifyChunk(const uint8_t* data, int32_t length);

// "unknown", "commit", "prolly-node", "catalog", "working-set", "refs", "conflicts",
// "constraint-violations".
const char* vaskmereChunkKindName(VaskmereChunkKind kind);

// Called for each non-empty child hash with its position among the chunk's children; an all-zero
// hash is not reported but still takes a position. A result other than 0 stops the enumeration.
using ChunkChildCallback = int (*)(void* context, const ProllyHash* child, int32_t position);

// Reports the children of the chunk in order. SQLITE_CORRUPT for an unknown chunk or one whose
// fields run past its end; otherwise the first non-zero callback result, or 0.
int vaskmereEnumerateChunkChildren(const uint8_t* data, int32_t length, ChunkChildCallback callback, void* context);

// The children of a prolly node already parsed whole: the same as enumerating its bytes.
int vaskmereEnumerateNodeChildren(const ProllyNode& node, ChunkChildCallback callback, void* context);
