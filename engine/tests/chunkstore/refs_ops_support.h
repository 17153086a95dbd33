// Helpers for tests of refs edits: a store record that owns only a refs model, the exact bytes a refs
// blob must have, and the blob a model encodes to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunkstore/store/chunk_store.h"
#include "opened_store.h"
#include "sqlite3.h"

using Bytes = std::vector<uint8_t>;

ProllyHash filledHash(uint8_t byte);

// A zeroed store whose refs model the destructor frees; enough for edits that touch only the model.
struct ModelStore {
  ChunkStore store{};
  ~ModelStore();
  ChunkStore* operator->() { return &store; }
  ChunkStore* get() { return &store; }
};

// The refs blob of exactly these entries, in this order, written field by field as the format says.
struct ExpectedRefs {
  struct Branch {
    std::string name;
    ProllyHash commit;
    ProllyHash workingSet{};
  };
  struct Tag {
    std::string name;
    ProllyHash commit;
    std::string tagger, email;
    int64_t time;
    std::string message;
  };
  struct Remote {
    std::string name, url;
  };
  struct Tracking {
    std::string remote, branch;
    ProllyHash commit;
  };
  struct Sequence {
    std::string name;
    int64_t value;
  };
  std::string defaultBranch = "main";
  std::vector<Branch> branches;
  std::vector<Tag> tags;
  std::vector<Remote> remotes;
  std::vector<Tracking> tracking;
  std::vector<Sequence> sequences;

  Bytes bytes() const;
};

// The blob the model encodes to, or empty when encoding fails.
Bytes encodedRefs(const RefsState& refs);
