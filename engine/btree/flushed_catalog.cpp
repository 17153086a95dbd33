#include "btree/flushed_catalog.h"

#include <cstring>
#include <new>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/schema_mark.h"
#include "chunkstore/index/chunk_locate.h"
#include "encoding/little_endian.h"

namespace {

// One catalog entry as the writer read it; the roots are what a patch replaces.
struct EntryShape {
  uint32_t tableNumber;
  uint8_t flags;
  ProllyHash schemaHash;
  int64_t nameOffset;  // into the kept names, -1 without a name
};

// Where a root of the blob comes from: the catalog entry at that position.
struct RootSlot {
  int32_t source;
  int32_t offset;
};

bool sameName(const char* kept, const char* now) {
  if (kept == nullptr || now == nullptr) return kept == now;
  return std::strcmp(kept, now) == 0;
}

}  // namespace

struct FlushedCatalog {
  ~FlushedCatalog() {
    sqlite3_free(blob);
    sqlite3_free(names);
  }

  // Everything the writer reads besides the roots of user tables is as it was.
  bool stillApplies(ProllyBtree* p, int index) const {
    if (index != dbIndex || p->schemaRowFilter != schemaRowFilter) return false;
    if (!(schemaMarkOf(p, index) == mark)) return false;
    if (p->catalog.count != shape.size()) return false;
    for (int32_t i = 0; i < shape.size(); i++) {
      const TableEntry& entry = p->catalog.entries[i];
      const EntryShape& kept = shape[i];
      const char* keptName = kept.nameOffset < 0 ? nullptr : names + kept.nameOffset;
      if (entry.tableNumber != kept.tableNumber || entry.flags != kept.flags ||
          !(entry.schemaHash == kept.schemaHash) || !sameName(keptName, entry.name)) {
        return false;
      }
    }
    // The rebuilt schema table is referenced, not rewritten: its chunks must still be in the store
    // (a rolled-back transaction takes the chunks it wrote with it).
    if (prollyHashIsEmpty(&writtenSchemaRoot)) return true;
    ChunkLocation location;
    return chunkStoreLocateChunk(&p->pStore->chunkStore, &writtenSchemaRoot, &location) == SQLITE_OK &&
           location.home != ChunkHome::kAbsent;
  }

  int capture(const ProllyBtree* p, const uint8_t* written, int32_t writtenLength,
              const SqliteArray<int32_t>& sources) {
    int rc = captureRoots(p->catalog, written, writtenLength, sources);
    if (rc == SQLITE_OK) rc = captureShape(p->catalog);
    if (rc != SQLITE_OK) return rc;
    schemaRowFilter = p->schemaRowFilter;
    blob = static_cast<uint8_t*>(sqlite3_malloc(writtenLength));
    if (blob == nullptr) return SQLITE_NOMEM;
    std::memcpy(blob, written, static_cast<size_t>(writtenLength));
    length = writtenLength;
    return SQLITE_OK;
  }

  // Where each root of the blob lies and which entry it came from; SQLITE_NOTFOUND when a root is
  // not its entry's as it stands (the writer changes none but the schema table's).
  int captureRoots(const TableCatalog& catalog, const uint8_t* written, int32_t writtenLength,
                   const SqliteArray<int32_t>& sources) {
    CatalogBlobReader reader;
    if (reader.open(written, writtenLength) != SQLITE_OK || reader.kind() != catalog_blob::kKindTypedMeta ||
        reader.count() != static_cast<uint32_t>(sources.size())) {
      return SQLITE_NOTFOUND;
    }
    int rc = roots.reserve(sources.size());
    if (rc != SQLITE_OK) return rc;
    CatalogBlobEntry entry;
    for (int32_t i = 0; reader.next(&entry) == 1; i++) {
      const TableEntry& source = catalog.entries[sources[i]];
      if (source.tableNumber == catalog_blob::kSchemaTableNumber) {
        std::memcpy(writtenSchemaRoot.bytes, entry.root, kProllyHashSize);
        continue;
      }
      if (std::memcmp(entry.root, source.root.bytes, kProllyHashSize) != 0) return SQLITE_NOTFOUND;
      roots.push({sources[i], static_cast<int32_t>(entry.root - written)});
    }
    return reader.atEnd() ? SQLITE_OK : SQLITE_NOTFOUND;
  }

  int captureShape(const TableCatalog& catalog) {
    int64_t namesLength = 0;
    for (int32_t i = 0; i < catalog.count; i++) {
      const char* name = catalog.entries[i].name;
      if (name != nullptr) namesLength += static_cast<int64_t>(std::strlen(name)) + 1;
    }
    names = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(namesLength) + 1));
    int rc = names == nullptr ? SQLITE_NOMEM : shape.reserve(catalog.count);
    if (rc != SQLITE_OK) return rc;
    int64_t at = 0;
    for (int32_t i = 0; i < catalog.count; i++) {
      const TableEntry& e = catalog.entries[i];
      shape.push({e.tableNumber, e.flags, e.schemaHash, e.name == nullptr ? -1 : at});
      if (e.name == nullptr) continue;
      const size_t size = std::strlen(e.name) + 1;
      std::memcpy(names + at, e.name, size);
      at += static_cast<int64_t>(size);
    }
    return SQLITE_OK;
  }

  uint8_t* blob = nullptr;
  int32_t length = 0;
  SqliteArray<RootSlot> roots;  // every entry but the schema table's
  ProllyHash writtenSchemaRoot{};
  SqliteArray<EntryShape> shape;  // in catalog order
  char* names = nullptr;
  int dbIndex = -1;
  uint8_t schemaRowFilter = 0;
  SchemaMark mark;  // the parsed schema and the live schema table's root
};

int flushedCatalogPatch(ProllyBtree* p, int dbIndex, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  const FlushedCatalog* kept = p->flushedCatalog;
  if (kept == nullptr || !kept->stillApplies(p, dbIndex)) return SQLITE_NOTFOUND;
  auto* out = static_cast<uint8_t*>(sqlite3_malloc(kept->length));
  if (out == nullptr) return SQLITE_NOMEM;
  std::memcpy(out, kept->blob, static_cast<size_t>(kept->length));
  encodeFixed32(out + catalog_blob::kHeaderSize, p->meta[prolly::kMetaUserVersion]);
  encodeFixed32(out + catalog_blob::kHeaderSize + 4, p->meta[prolly::kMetaApplicationId]);
  for (const RootSlot& slot : kept->roots) {
    std::memcpy(out + slot.offset, p->catalog.entries[slot.source].root.bytes, kProllyHashSize);
  }
  *blob = out;
  *length = kept->length;
  return SQLITE_OK;
}

void flushedCatalogRemember(ProllyBtree* p, int dbIndex, const uint8_t* blob, int32_t length,
                            const SqliteArray<int32_t>& sources) {
  flushedCatalogFree(p->flushedCatalog);
  p->flushedCatalog = nullptr;
  if (dbIndex < 0 || sources.size() == 0 || sources.size() != p->catalog.count) return;
  void* memory = sqlite3_malloc(sizeof(FlushedCatalog));
  if (memory == nullptr) return;
  auto* kept = new (memory) FlushedCatalog();
  kept->dbIndex = dbIndex;
  kept->mark = schemaMarkOf(p, dbIndex);
  if (kept->capture(p, blob, length, sources) != SQLITE_OK) {
    flushedCatalogFree(kept);
    return;
  }
  p->flushedCatalog = kept;
}

void flushedCatalogFree(FlushedCatalog* kept) {
  if (kept == nullptr) return;
  kept->~FlushedCatalog();
  sqlite3_free(kept);
}
