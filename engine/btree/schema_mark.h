// A mark of a versioned database's schema as one connection sees it, for what is derived from the
// schema and kept between calls. Two parts:
// - the connection's parsed schema: SQLite changes its cookie with every schema change it writes
//   and its generation with every clear, which a reload, a rollback of a schema change, another
//   connection's commit and a branch checkout all start with; object counts and flags besides;
// - the root of the schema table in the btree's catalog, which a reload after another
//   connection's commit, a checkout or a reset replaces.
// What was derived while the mark was equal to the current one may be used as it is.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

struct ProllyBtree;
struct Schema;

struct SchemaMark {
  const Schema* schema = nullptr;
  int cookie = 0;
  int generation = 0;
  uint16_t flags = 0;
  unsigned tables = 0;
  unsigned indexes = 0;
  ProllyHash schemaRoot{};

  bool operator==(const SchemaMark&) const = default;
};

// The mark of the btree the connection attached at dbIndex; the parsed part empty where the
// connection has no schema there.
SchemaMark schemaMarkOf(const ProllyBtree* p, int dbIndex);
