// Builders of the chunks garbage collection walks (commits, catalogs, working sets, hand-made prolly
// nodes, real prolly trees in a real store) and a small repository laid out in a store file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chunkstore/store/chunk_store.h"
#include "ops_fixture.h"

std::string bytesOf(const ProllyHash& hash);
ProllyHash hashFromByte(uint8_t fill);

// A version 2 commit: parents, root catalog, time, author, email, message.
std::string commitChunk(const std::vector<ProllyHash>& parents, const ProllyHash& catalog,
                        const std::string& message = "commit");
// A catalog with the given tag ("D", "E" or "F") and one table per root, each with a second hash of
// 0xEE bytes and a name.
std::string catalogChunk(char tag, const std::vector<ProllyHash>& roots);
// A working set of the version's exact length, zero except for the hashes and flag bytes given.
struct PlacedHash {
  int32_t offset;
  ProllyHash hash;
};
std::string workingSetChunk(uint8_t version, const std::vector<PlacedHash>& hashes,
                            const std::vector<int32_t>& setFlags = {});
// An internal prolly node (level 1) with one blob-keyed entry per child.
std::string internalNodeChunk(const std::vector<ProllyHash>& children);

// A prolly tree of integer keys 0..rows-1 with values of valueSize bytes derived from seed, built with
// the tree layer into the store. Its nodes are pending in the store until a commit.
ProllyHash buildTree(ChunkStore* store, int rows, int valueSize, int seed);

// Every chunk a walk from root reaches, read through chunkStoreGet (EXPECTs each read to succeed).
std::set<std::string> reachableFrom(ChunkStore* store, const ProllyHash& root);

// One branch's history: a tree, a catalog over it, a commit, and a working set whose working catalog
// names a second catalog over a second tree.
struct BranchContent {
  ProllyHash tree;
  ProllyHash catalog;
  ProllyHash commit;
  ProllyHash workingTree;
  ProllyHash workingCatalog;
  ProllyHash workingSet;
};
BranchContent putBranchContent(ChunkStore* store, int seed, const std::vector<ProllyHash>& parents = {});

// Puts the branches (each with its working set) as the store's refs and commits.
int commitBranches(ChunkStore* store, const std::vector<std::pair<std::string, BranchContent>>& branches);

// A library with garbage to collect: the main branch's content and a feature branch deleted after it
// was committed, committed again. `live` is every chunk the committed root reaches.
struct LibraryWithGarbage {
  BranchContent main;
  std::set<std::string> live;
};
// Puts it into the open store (ASSERTs each step).
void putLibraryWithGarbage(ChunkStore* store, LibraryWithGarbage* library);

// Inode number of the file, 0 when absent.
uint64_t inodeOf(const std::string& path);
bool fileExists(const std::string& path);
