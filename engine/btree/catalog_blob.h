// The table catalog blob: the one chunk that ties a database state together, naming for every
// table number (the rootpage SQLite sees) the root of that table's prolly tree, its schema hash,
// its key kind and the schema object it belongs to. Commits point at a catalog by hash.
//
// All integers little-endian. Three kinds are read, only 'F' is written.
//
//   header   u8 kind ('D', 'E' or 'F')  u32 entry count
//            kind 'F' only: u32 user version (meta slot 6)  u32 application id (meta slot 8)
//   entries  count of them from offset 5 ('D', 'E') or 13 ('F'), packed:
//     u32  table number (1 = sqlite_master)
//     u8   flags: 1 integer-keyed table, 2 blob-keyed (index or table without rowid)
//     20   root hash (all zero: empty tree)
//     20   schema hash: BLAKE3 of the canonical CREATE text, cut to 20 bytes (zero when none)
//     'D':       u16 name length, name bytes
//     'E', 'F':  u16 type length, u16 name length, u16 tbl_name length, then the three strings
//
// Strings carry no terminator. A written blob orders its entries by type, tbl_name, name, then
// table number; readers rely on no order. The schema table's entry has type "catalog" and name
// "sqlite_master"; an entry no schema row explains has type "unknown".
//
// Identity hash: BLAKE3 (20 bytes) over the kind, the count, and per entry its number, flags,
// schema hash and string section, with the root hash only for table numbers 0 and 1. It changes
// with any schema change and stays put when only user data changes; the schema cookie is taken
// from it, so SQLite re-reads its schema exactly when the catalog's schema content changes.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"

struct ProllyBtree;
struct sqlite3;

namespace catalog_blob {
constexpr uint8_t kKindNamed = 'D';      // names only
constexpr uint8_t kKindTyped = 'E';      // type, name and tbl_name
constexpr uint8_t kKindTypedMeta = 'F';  // as 'E' with user version and application id
constexpr int64_t kHeaderSize = 5;
constexpr int64_t kHeaderSizeWithMeta = 13;
constexpr int64_t kEntryFixedSize = 45;
constexpr int64_t kNamedLengthFields = 2;
constexpr int64_t kTypedLengthFields = 6;
constexpr int64_t kMaxBlobSize = 2147483647;
constexpr int kMetaSlotCount = 16;
constexpr int kMetaSchemaCookie = 1;
constexpr int kMetaLargestRoot = 4;
constexpr int kMetaUserVersion = 6;
constexpr int kMetaApplicationId = 8;
constexpr uint32_t kSchemaTableNumber = 1;
}  // namespace catalog_blob

// One string of an entry, pointing into the blob.
struct CatalogBlobString {
  const uint8_t* bytes;
  uint16_t length;
};

// One entry as stored, pointing into the blob.
struct CatalogBlobEntry {
  uint32_t tableNumber;
  uint8_t flags;
  const uint8_t* root;        // kProllyHashSize bytes
  const uint8_t* schemaHash;  // kProllyHashSize bytes
  CatalogBlobString type;     // empty in kind 'D'
  CatalogBlobString name;
  CatalogBlobString tblName;  // empty in kind 'D'
  const uint8_t* strings;     // the string section as stored: length fields, then bytes
  int64_t stringsLength;
};

// Walks the entries of a blob, checking every read against its end.
class CatalogBlobReader {
 public:
  // SQLITE_CORRUPT for a blob shorter than its header or of an unknown kind.
  int open(const uint8_t* blob, int64_t length);
  uint8_t kind() const { return blob_[0]; }
  bool typed() const { return kind() != catalog_blob::kKindNamed; }
  uint32_t count() const;
  uint32_t userVersion() const;    // kind 'F' only
  uint32_t applicationId() const;  // kind 'F' only
  // 1 with the next entry, 0 once count entries were read, -1 for an entry crossing the end.
  int next(CatalogBlobEntry* entry);
  bool atEnd() const { return offset_ == length_; }
  int64_t offset() const { return offset_; }

 private:
  const uint8_t* blob_ = nullptr;
  int64_t length_ = 0;
  int64_t offset_ = 0;
  uint32_t read_ = 0;
};

// Parses a blob into a new catalog and, on success only, replaces *catalog with it (the old
// entries and their pending maps are freed), sets *nextTable to the largest number plus one and
// the meta values the blob determines (the schema cookie, largest root page, and for kind 'F'
// user version and application id). SQLITE_CORRUPT or SQLITE_NOMEM leave everything untouched.
int catalogBlobInstall(const uint8_t* blob, int64_t length, TableCatalog* catalog, uint32_t* nextTable,
                       uint32_t meta[catalog_blob::kMetaSlotCount]);

// The schema cookie of a blob: the first four bytes of its identity hash, with bit 0 set.
// SQLITE_CORRUPT for a malformed blob.
int catalogBlobSchemaCookie(const uint8_t* blob, int64_t length, uint32_t* cookie);

// The first entry of type "table" (any entry in kind 'D') whose name is exactly `name`; the whole
// blob is checked. SQLITE_NOTFOUND when none, SQLITE_CORRUPT for a malformed blob.
int catalogBlobFindByName(const uint8_t* blob, int64_t length, const char* name, CatalogBlobEntry* found);

// The first entry with that number; entries after it are not checked. SQLITE_NOTFOUND for number
// 0, an empty catalog or no such entry; SQLITE_CORRUPT for a malformed header or a short entry
// before the match.
int catalogBlobFindByNumber(const uint8_t* blob, int64_t length, uint32_t tableNumber, CatalogBlobEntry* found);

// Byte-wise comparison of catalog strings, an absent one counting as empty.
int catalogTextCompare(const char* a, const char* b);

// The order of a written blob's entries: type, tbl_name, name, then table number.
struct CatalogOrderKey {
  const char* type;
  const char* tblName;
  const char* name;
  uint32_t tableNumber;
};
bool catalogOrderLess(const CatalogOrderKey& a, const CatalogOrderKey& b);

// One entry of a blob being written; the strings are borrowed, null counts as empty.
struct CatalogEntryRecord {
  uint32_t tableNumber;
  uint8_t flags;
  ProllyHash root;
  ProllyHash schemaHash;
  const char* type;
  const char* name;
  const char* tblName;
};

// SQLITE_TOOBIG when a record's type, name or tbl_name is longer than its u16 length field.
int catalogRecordStringsFit(const CatalogEntryRecord* records, int32_t count);

// Sorts the records (type, tbl_name, name, table number) and writes a kind 'F' blob into a new
// sqlite3_malloc buffer. SQLITE_TOOBIG, before anything is written, for a string longer than its
// u16 length field or a blob above kMaxBlobSize bytes; SQLITE_NOMEM.
int catalogBlobWrite(CatalogEntryRecord* records, int32_t count, uint32_t userVersion, uint32_t applicationId,
                     uint8_t** blob, int32_t* length);

// The blob of a data-only change: a copy of a kind 'F' base blob with the catalog's root hashes
// (table 1's only when schemaTableWritten) and the given meta words, in the base's entry order.
// SQLITE_NOTFOUND when the base cannot be patched (another kind, a malformed blob, a different
// set of tables, a changed schema hash): the caller runs the full writer. SQLITE_NOMEM.
int catalogBlobPatchRoots(const uint8_t* base, int64_t baseLength, const TableCatalog* catalog,
                          bool schemaTableWritten, uint32_t userVersion, uint32_t applicationId, uint8_t** blob,
                          int32_t* length);

// ---- The catalog of a versioned database ----

// Installs a blob as the btree's table catalog (the old entries and their pending maps are freed),
// with its next table number and meta values. On failure the btree is untouched.
int deserializeCatalog(ProllyBtree* p, const uint8_t* blob, int32_t length);

// The catalog stored under the hash, read through the chunk store of the connection's main
// database, as a new array sorted by table number (names copied, no pending maps) that the caller
// frees with vaskmereFreeCatalog; nextTable is optional. An empty hash gives no entries and next
// table 2. SQLITE_ERROR when the main database is not versioned; the chunk store's error
// (SQLITE_NOTFOUND for a missing chunk); SQLITE_CORRUPT; SQLITE_NOMEM.
int vaskmereLoadCatalog(sqlite3* db, const ProllyHash* hash, TableEntry** entries, int32_t* count,
                        uint32_t* nextTable);

// Frees each entry's name and the array; a null array is ignored.
void vaskmereFreeCatalog(TableEntry* entries, int32_t count);

// One table's root, flags and schema hash from a stored catalog, without building the catalog; the
// outputs are zeroed first, flags and schemaHash may be null. SQLITE_ERROR when the main database
// is not versioned; SQLITE_NOTFOUND for a missing or empty hash or name, or no such table;
// SQLITE_CORRUPT; the chunk store's error.
int vaskmereLoadTableRootByName(sqlite3* db, const ProllyHash* hash, const char* name, ProllyHash* root,
                                uint8_t* flags, ProllyHash* schemaHash);
int vaskmereLoadTableRootById(sqlite3* db, const ProllyHash* hash, uint32_t tableNumber, ProllyHash* root,
                              uint8_t* flags, ProllyHash* schemaHash);

// The catalog blob a commit stores, in a new sqlite3_malloc buffer: the previous commit's blob with
// new roots when only data changed, else the canonical writer's output.
int serializeCatalogForCommit(ProllyBtree* p, uint8_t** blob, int32_t* length);
