#include "vc/schema_conflicts.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/chunk_store_ops.h"
#include "encoding/byte_cursor.h"

namespace {

constexpr uint8_t kConflictsTag[] = {'V', 'K', 'C', 0x01};
constexpr size_t kCountFieldSize = 2;
constexpr size_t kNameLengthFieldSize = 2;
constexpr uint32_t kMaxCount = 0x7FFFFFFFu;
constexpr int kRecordsPerRow = 3;  // base, ours, theirs

// Skips one length-prefixed byte field. False when it runs past the end or its length is too large.
bool skipField(ByteReader& in) {
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;
  return in.readFixed32(&length) && length <= kMaxCount && in.readView(&bytes, length);
}

bool skipRow(ByteReader& in) {
  uint64_t integerKey = 0;
  if (!skipField(in) || !in.readFixed64(&integerKey)) return false;
  for (int i = 0; i < kRecordsPerRow; ++i) {
    if (!skipField(in)) return false;
  }
  return true;
}

// Walks the blob and calls back for the tables without rows. The whole blob is checked before the
// first callback, so a malformed blob reports nothing.
int walkSchemaConflicts(const uint8_t* blob, int32_t length, int (*callback)(void*, const char*), void* context,
                        bool call) {
  ByteReader in(blob, static_cast<size_t>(length));
  const uint8_t* field = nullptr;
  if (!in.readView(&field, sizeof kConflictsTag) || std::memcmp(field, kConflictsTag, sizeof kConflictsTag) != 0 ||
      !in.readView(&field, kCountFieldSize)) {
    return SQLITE_CORRUPT;
  }
  const uint32_t tables = decodeFixed16(field);
  for (uint32_t t = 0; t < tables; ++t) {
    const uint8_t* name = nullptr;
    uint32_t rows = 0;
    if (!in.readView(&field, kNameLengthFieldSize)) return SQLITE_CORRUPT;
    const size_t nameLength = decodeFixed16(field);
    if (!in.readView(&name, nameLength) || !in.readFixed32(&rows) || rows > kMaxCount || rows > in.remaining()) {
      return SQLITE_CORRUPT;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      if (!skipRow(in)) return SQLITE_CORRUPT;
    }
    if (rows != 0 || !call) continue;
    char* text = sqlite3_mprintf("%.*s", static_cast<int>(nameLength), reinterpret_cast<const char*>(name));
    if (text == nullptr) return SQLITE_NOMEM;
    const int rc = callback(context, text);
    sqlite3_free(text);
    if (rc != 0) return rc;
  }
  return in.remaining() == 0 ? SQLITE_OK : SQLITE_CORRUPT;
}

int noteFirst(void* found, const char*) {
  *static_cast<bool*>(found) = true;
  return 1;
}

}  // namespace

int vaskmereForEachSchemaConflict(sqlite3* db, int (*callback)(void*, const char*), void* context) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_OK;
  ProllyHash conflicts{};
  vaskmereGetSessionConflictsCatalog(db, &conflicts);
  if (prollyHashIsEmpty(&conflicts)) return SQLITE_OK;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(&p->pStore->chunkStore, &conflicts, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  rc = walkSchemaConflicts(blob, length, callback, context, false);
  if (rc == SQLITE_OK) rc = walkSchemaConflicts(blob, length, callback, context, true);
  sqlite3_free(blob);
  return rc;
}

int vaskmereSessionHasSchemaConflicts(sqlite3* db) {
  bool found = false;
  vaskmereForEachSchemaConflict(db, noteFirst, &found);
  return found ? 1 : 0;
}
