/*
 * Reads, writes and patches the blob that lists a database's tables. CatalogBlobReader steps
 * through the entries with bounds checks and hands out pointers into the blob, so nothing is
 * copied until an entry goes into a TableCatalog. The install and cookie functions feed the same
 * walk to IdentityHasher, which is why they agree on the schema cookie. For writing,
 * catalogBlobPatchRoots tries to reuse an earlier blob, and its SQLITE_NOTFOUND tells the caller
 * to build the blob with catalogBlobWrite instead.
 */
#include "btree/catalog_blob.h"

#include <algorithm>
#include <cstring>

#include "blake3.h"
#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "sqlite3.h"

using namespace catalog_blob;

namespace {

// Blobs this long are hashed whole: a normalized copy of them could not be addressed.
constexpr int64_t kMaxNormalizedHashLength = 2147483632;
constexpr uint32_t kFileFormat = 4;
constexpr uint32_t kTextEncodingUtf8 = 1;
constexpr char kTableType[] = "table";

int64_t headerSizeOf(uint8_t kind) { return kind == kKindTypedMeta ? kHeaderSizeWithMeta : kHeaderSize; }

bool stringEquals(const CatalogBlobString& s, const char* text, size_t length) {
  // Compares exact bytes and length, since stored strings have no terminator.
  return s.length == length && (length == 0 || std::memcmp(s.bytes, text, length) == 0);
}

bool isTableRoot(const CatalogBlobEntry& entry) {
  return stringEquals(entry.type, kTableType, sizeof kTableType - 1) && entry.name.length > 0;
}

// The identity hash, fed entry by entry as the blob is walked.
class IdentityHasher {
 public:
  // The blob must already have passed CatalogBlobReader::open, because the header bytes are read
  // here unchecked.
  IdentityHasher(const uint8_t* blob, int64_t length) : whole_(length > kMaxNormalizedHashLength) {
    blake3_hasher_init(&hasher_);
    if (whole_) {
      blake3_hasher_update(&hasher_, blob, static_cast<size_t>(length));
    } else {
      // Takes just the kind and count. The user version and application id of kind 'F' stay out,
      // so changing them leaves the cookie alone.
      blake3_hasher_update(&hasher_, blob, static_cast<size_t>(kHeaderSize));
    }
  }
  // Entries must arrive in blob order, as the hash depends on it.
  void add(const CatalogBlobEntry& entry) {
    if (whole_) return;
    uint8_t fixed[5];
    // Rebuilds the five bytes as stored: table 2 with flags 1 gives 02 00 00 00 01.
    encodeFixed32(fixed, entry.tableNumber);
    fixed[4] = entry.flags;
    blake3_hasher_update(&hasher_, fixed, sizeof fixed);
    if (entry.tableNumber <= kSchemaTableNumber) blake3_hasher_update(&hasher_, entry.root, kProllyHashSize);
    blake3_hasher_update(&hasher_, entry.schemaHash, kProllyHashSize);
    // The section includes the length fields, so the names "ab", "c" and "a", "bc" hash
    // differently.
    blake3_hasher_update(&hasher_, entry.strings, static_cast<size_t>(entry.stringsLength));
  }
  uint32_t schemaCookie() {
    uint8_t hash[kProllyHashSize];
    blake3_hasher_finalize(&hasher_, hash, sizeof hash);
    // Little-endian: hash bytes 10 20 30 40 become 0x40302010, and bit 0 makes that 0x40302011.
    // The cookie is thus never zero.
    return decodeFixed32(hash) | 1u;
  }

 private:
  blake3_hasher hasher_;
  bool whole_;
};

// Adds or updates the entry's slot in the catalog being built.
int addEntry(TableCatalog* catalog, const CatalogBlobEntry& entry, bool typed) {
  // Typed blobs keep names for tables alone and drop those of indexes; kind 'D' can't tell them
  // apart, so each non-empty name is kept.
  const bool keepName = typed ? isTableRoot(entry) : entry.name.length > 0;
  char* name = nullptr;
  // The precision bounds the copy, as the bytes in the blob are not terminated.
  if (keepName && (name = sqlite3_mprintf("%.*s", int{entry.name.length}, entry.name.bytes)) == nullptr) {
    return SQLITE_NOMEM;
  }
  TableEntry* slot = catAdd(catalog, entry.tableNumber, entry.flags);
  if (slot == nullptr) {
    sqlite3_free(name);
    return SQLITE_NOMEM;
  }
  std::memcpy(slot->root.bytes, entry.root, kProllyHashSize);
  std::memcpy(slot->schemaHash.bytes, entry.schemaHash, kProllyHashSize);
  // If a table number occurs twice, the slot may already hold a name; the later entry replaces it.
  sqlite3_free(slot->name);
  slot->name = name;
  // Kind 'D' stores no types, so a zero tableRoot there means undecided, not "no table".
  slot->tableRootKnown = typed ? 1 : 0;
  slot->tableRoot = typed && keepName ? 1 : 0;
  return SQLITE_OK;
}

// The whole walk of a blob that must be well formed to its last byte, calling visit per entry.
template <typename Visit>
int walkWholeBlob(CatalogBlobReader& reader, Visit visit) {
  CatalogBlobEntry entry;
  int step;
  // Visits happen before the rest of the blob is checked, so callers must not rely on what a
  // visitor collected until the walk returns SQLITE_OK.
  while ((step = reader.next(&entry)) == 1) {
    int rc = visit(entry);
    if (rc != SQLITE_OK) return rc;
  }
  // Bytes left over after the last counted entry make the blob corrupt, just like an entry that is
  // cut short.
  return step < 0 || !reader.atEnd() ? SQLITE_CORRUPT : SQLITE_OK;
}

int64_t stringLength(const char* s) { return s == nullptr ? 0 : static_cast<int64_t>(std::strlen(s)); }

bool recordLess(const CatalogEntryRecord& a, const CatalogEntryRecord& b) {
  return catalogOrderLess({a.type, a.tblName, a.name, a.tableNumber}, {b.type, b.tblName, b.name, b.tableNumber});
}

}  // namespace

int catalogTextCompare(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }

bool catalogOrderLess(const CatalogOrderKey& a, const CatalogOrderKey& b) {
  // Type outranks the table, so an "index" entry on table "t" sorts before a "table" entry for
  // "a".
  int c = catalogTextCompare(a.type, b.type);
  if (c == 0) c = catalogTextCompare(a.tblName, b.tblName);
  if (c == 0) c = catalogTextCompare(a.name, b.name);
  if (c != 0) return c < 0;
  return a.tableNumber < b.tableNumber;
}

int CatalogBlobReader::open(const uint8_t* blob, int64_t length) {
  blob_ = blob;
  length_ = length;
  // Resetting the count lets one reader be opened again on another blob.
  read_ = 0;
  if (blob == nullptr || length < kHeaderSize) return SQLITE_CORRUPT;
  const uint8_t k = blob[0];
  if (k != kKindNamed && k != kKindTyped && k != kKindTypedMeta) return SQLITE_CORRUPT;
  offset_ = headerSizeOf(k);
  // A kind 'F' blob of 5 to 12 bytes passes the first length check and is turned away here.
  return length < offset_ ? SQLITE_CORRUPT : SQLITE_OK;
}

uint32_t CatalogBlobReader::count() const { return decodeFixed32(blob_ + 1); }
uint32_t CatalogBlobReader::userVersion() const { return decodeFixed32(blob_ + 5); }
uint32_t CatalogBlobReader::applicationId() const { return decodeFixed32(blob_ + 9); }

// On -1 the entry may be partly filled and must not be used. The position does not move, so a
// further call fails the same way.
int CatalogBlobReader::next(CatalogBlobEntry* entry) {
  if (read_ >= count()) return 0;
  const int64_t lengthFields = typed() ? kTypedLengthFields : kNamedLengthFields;
  // Compares against the bytes that remain: 51 are needed before the strings in a typed blob, 47
  // in kind 'D'.
  if (length_ - offset_ < kEntryFixedSize + lengthFields) return -1;
  const uint8_t* p = blob_ + offset_;
  entry->tableNumber = decodeFixed32(p);
  entry->flags = p[4];
  entry->root = p + 5;
  entry->schemaHash = p + 5 + kProllyHashSize;
  const uint8_t* lengths = p + kEntryFixedSize;
  const uint8_t* bytes = lengths + lengthFields;
  if (typed()) {
    entry->type = {bytes, decodeFixed16(lengths)};
    entry->name = {entry->type.bytes + entry->type.length, decodeFixed16(lengths + 2)};
    entry->tblName = {entry->name.bytes + entry->name.length, decodeFixed16(lengths + 4)};
  } else {
    // Absent strings get length 0 but a real pointer, so the address of the next string can still
    // be worked out from them.
    entry->type = {bytes, 0};
    entry->name = {bytes, decodeFixed16(lengths)};
    entry->tblName = {entry->name.bytes + entry->name.length, 0};
  }
  const int64_t stringBytes = int64_t{entry->type.length} + entry->name.length + entry->tblName.length;
  // The lengths come from the blob itself, so the strings need their own check before anyone reads
  // them.
  if (length_ - offset_ - kEntryFixedSize - lengthFields < stringBytes) return -1;
  entry->strings = lengths;
  entry->stringsLength = lengthFields + stringBytes;
  // For type "table", name "t" and tbl_name "t" the section is 6 + 7 = 13 bytes, so the offset
  // moves by 58.
  offset_ += kEntryFixedSize + entry->stringsLength;
  read_++;
  return 1;
}

int catalogBlobInstall(const uint8_t* blob, int64_t length, TableCatalog* catalog, uint32_t* nextTable,
                       uint32_t meta[kMetaSlotCount]) {
  CatalogBlobReader reader;
  int rc = reader.open(blob, length);
  if (rc != SQLITE_OK) return rc;
  IdentityHasher identity(blob, length);
  // Built apart from *catalog, so that a corrupt tail or a failed allocation costs the caller
  // nothing.
  TableCatalog fresh{};
  uint32_t largest = 0;
  rc = walkWholeBlob(reader, [&](const CatalogBlobEntry& entry) {
    identity.add(entry);
    largest = std::max(largest, entry.tableNumber);
    return addEntry(&fresh, entry, reader.typed());
  });
  if (rc != SQLITE_OK) {
    catFree(&fresh);
    return rc;
  }
  // From here nothing can fail. The old entries are freed, and the struct copy then passes
  // ownership of the new ones, so fresh must not be freed.
  catFree(catalog);
  *catalog = fresh;
  *nextTable = largest + 1;
  meta[0] = 0;
  meta[kMetaSchemaCookie] = identity.schemaCookie();
  meta[2] = kFileFormat;
  // With tables 1, 2 and 5 this slot holds 5 and the next table number is 6.
  meta[kMetaLargestRoot] = largest;
  meta[5] = kTextEncodingUtf8;
  // Other kinds store neither value, so slots 6 and 8 keep what the caller had in them, as slots 3
  // and 7 do for all kinds.
  if (reader.kind() == kKindTypedMeta) {
    meta[kMetaUserVersion] = reader.userVersion();
    meta[kMetaApplicationId] = reader.applicationId();
  }
  for (int slot = 9; slot < kMetaSlotCount; slot++) meta[slot] = 0;
  return SQLITE_OK;
}

int catalogBlobSchemaCookie(const uint8_t* blob, int64_t length, uint32_t* cookie) {
  CatalogBlobReader reader;
  int rc = reader.open(blob, length);
  if (rc != SQLITE_OK) return rc;
  IdentityHasher identity(blob, length);
  rc = walkWholeBlob(reader, [&](const CatalogBlobEntry& entry) {
    identity.add(entry);
    return SQLITE_OK;
  });
  // The cookie is written only after the full walk, so a malformed blob leaves the caller's value
  // as it was.
  if (rc == SQLITE_OK) *cookie = identity.schemaCookie();
  return rc;
}

int catalogBlobFindByName(const uint8_t* blob, int64_t length, const char* name, CatalogBlobEntry* found) {
  CatalogBlobReader reader;
  int rc = reader.open(blob, length);
  if (rc != SQLITE_OK) return rc;
  if (reader.count() == 0) return reader.atEnd() ? SQLITE_NOTFOUND : SQLITE_CORRUPT;
  const size_t nameLength = std::strlen(name);
  bool matched = false;
  rc = walkWholeBlob(reader, [&](const CatalogBlobEntry& entry) {
    // After a match the walk goes on only to validate the rest; the first match stays.
    if (matched || !stringEquals(entry.name, name, nameLength)) return SQLITE_OK;
    if (reader.typed() && !stringEquals(entry.type, kTableType, sizeof kTableType - 1)) return SQLITE_OK;
    *found = entry;
    matched = true;
    return SQLITE_OK;
  });
  // *found may already be filled when corruption turns up later, so it counts only with SQLITE_OK.
  // It points into the blob, which must outlive it.
  if (rc != SQLITE_OK) return rc;
  return matched ? SQLITE_OK : SQLITE_NOTFOUND;
}

int catalogBlobFindByNumber(const uint8_t* blob, int64_t length, uint32_t tableNumber, CatalogBlobEntry* found) {
  CatalogBlobReader reader;
  int rc = reader.open(blob, length);
  if (rc != SQLITE_OK) return rc;
  // Number 0 is never searched for, even if an entry carries it.
  if (tableNumber == 0 || reader.count() == 0) return SQLITE_NOTFOUND;
  CatalogBlobEntry entry;
  int step;
  while ((step = reader.next(&entry)) == 1) {
    if (entry.tableNumber == tableNumber) {
      *found = entry;
      return SQLITE_OK;
    }
  }
  // Reached only when no entry matched. Unlike the walks by name, leftover bytes after the last
  // entry are not reported here.
  return step < 0 ? SQLITE_CORRUPT : SQLITE_NOTFOUND;
}

int catalogRecordStringsFit(const CatalogEntryRecord* records, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    for (const char* s : {records[i].type, records[i].name, records[i].tblName}) {
      // 65535 bytes is the longest string that fits, and the writer's narrowing casts depend on
      // this check.
      if (stringLength(s) > UINT16_MAX) return SQLITE_TOOBIG;
    }
  }
  return SQLITE_OK;
}

int catalogBlobWrite(CatalogEntryRecord* records, int32_t count, uint32_t userVersion, uint32_t applicationId,
                     uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  int rc = catalogRecordStringsFit(records, count);
  if (rc != SQLITE_OK) return rc;
  int64_t size = kHeaderSizeWithMeta;
  for (int32_t i = 0; i < count; i++) {
    // One record with "table", "t", "t" makes 13 + 45 + 6 + 7 = 71 bytes.
    size += kEntryFixedSize + kTypedLengthFields + stringLength(records[i].type) + stringLength(records[i].name) +
            stringLength(records[i].tblName);
    // Testing inside the loop stops the sum early and keeps the final cast to int32_t exact.
    if (size > kMaxBlobSize) return SQLITE_TOOBIG;
  }
  // Reorders the caller's own array. With distinct table numbers, the same records give the same
  // bytes whatever order they came in.
  std::sort(records, records + count, recordLess);
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
  if (out == nullptr) return SQLITE_NOMEM;
  ByteWriter writer(out, static_cast<size_t>(size));
  writer.writeU8(kKindTypedMeta);
  writer.writeFixed32(static_cast<uint32_t>(count));
  writer.writeFixed32(userVersion);
  writer.writeFixed32(applicationId);
  for (int32_t i = 0; i < count; i++) {
    const CatalogEntryRecord& r = records[i];
    // Null becomes "" so that strlen and the writer get a real pointer. The stored order is type,
    // name, tbl_name, which differs from the sort order.
    const char* strings[] = {r.type ? r.type : "", r.name ? r.name : "", r.tblName ? r.tblName : ""};
    writer.writeFixed32(r.tableNumber);
    writer.writeU8(r.flags);
    writer.writeBytes(r.root.bytes, kProllyHashSize);
    writer.writeBytes(r.schemaHash.bytes, kProllyHashSize);
    // All three lengths come before any string bytes, as CatalogBlobReader::next expects.
    for (const char* s : strings) {
      uint8_t field[2];
      encodeFixed16(field, static_cast<uint16_t>(std::strlen(s)));
      writer.writeBytes(field, sizeof field);
    }
    for (const char* s : strings) writer.writeBytes(s, std::strlen(s));
  }
  *blob = out;
  *length = static_cast<int32_t>(size);
  return SQLITE_OK;
}

int catalogBlobPatchRoots(const uint8_t* base, int64_t baseLength, const TableCatalog* catalog,
                          bool schemaTableWritten, uint32_t userVersion, uint32_t applicationId, uint8_t** blob,
                          int32_t* length) {
  *blob = nullptr;
  *length = 0;
  CatalogBlobReader reader;
  // The count must match because the walk below only proves that the base's tables are in the
  // catalog; an added table would otherwise go unnoticed.
  if (reader.open(base, baseLength) != SQLITE_OK || reader.kind() != kKindTypedMeta ||
      reader.count() != static_cast<uint32_t>(catalog->count) || baseLength > kMaxBlobSize) {
    return SQLITE_NOTFOUND;
  }
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(baseLength)));
  if (out == nullptr) return SQLITE_NOMEM;
  std::memcpy(out, base, static_cast<size_t>(baseLength));
  // Offsets 5 and 9 follow the kind byte and the count.
  encodeFixed32(out + 5, userVersion);
  encodeFixed32(out + 9, applicationId);
  int rc = walkWholeBlob(reader, [&](const CatalogBlobEntry& entry) {
    const TableEntry* live = catFind(catalog, entry.tableNumber);
    if (live == nullptr) return SQLITE_NOTFOUND;
    // The reader walks the base while writes go to the same offset in the copy. The first entry
    // starts at 13, so its root is at 18.
    uint8_t* root = out + (entry.root - base);
    if (entry.tableNumber == kSchemaTableNumber) {
      // Without a write to the schema table, the root from the base blob stays, whatever the live
      // entry holds.
      if (schemaTableWritten) std::memcpy(root, live->root.bytes, kProllyHashSize);
      return SQLITE_OK;
    }
    // A changed schema hash means the entry is no longer a data-only change, so the full writer
    // has to run.
    if (std::memcmp(entry.schemaHash, live->schemaHash.bytes, kProllyHashSize) != 0) return SQLITE_NOTFOUND;
    std::memcpy(root, live->root.bytes, kProllyHashSize);
    return SQLITE_OK;
  });
  if (rc != SQLITE_OK) {
    sqlite3_free(out);
    // A malformed base is no error for the caller, only a reason to write the blob afresh. The
    // half-patched copy is already freed.
    return rc == SQLITE_CORRUPT ? SQLITE_NOTFOUND : rc;
  }
  *blob = out;
  *length = static_cast<int32_t>(baseLength);
  return SQLITE_OK;
}
