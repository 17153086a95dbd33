// Whatever the bytes, reading a catalog blob either refuses them and leaves nothing behind, or gives
// a sorted catalog whose tables the lookups find in the same bytes, and a patch of the same length.
#include <cstdint>
#include <cstdlib>

#include "btree/catalog_blob.h"
#include "sqlite3.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkInstalled(const uint8_t* data, int64_t size, const TableCatalog& catalog) {
  for (int32_t i = 0; i < catalog.count; i++) {
    const TableEntry& entry = catalog.entries[i];
    check(i == 0 || catalog.entries[i - 1].tableNumber < entry.tableNumber);
    CatalogBlobEntry found;
    const int rc = catalogBlobFindByNumber(data, size, entry.tableNumber, &found);
    check(rc == SQLITE_OK || (rc == SQLITE_NOTFOUND && entry.tableNumber == 0));
    // The blob read whole, so a lookup by name cannot find it malformed.
    if (entry.name != nullptr) {
      const int byName = catalogBlobFindByName(data, size, entry.name, &found);
      check(byName == SQLITE_OK || byName == SQLITE_NOTFOUND);
    }
  }
  uint8_t* patched = nullptr;
  int32_t length = 0;
  const int rc = catalogBlobPatchRoots(data, size, &catalog, true, 0, 0, &patched, &length);
  check(rc == SQLITE_OK || rc == SQLITE_NOTFOUND || rc == SQLITE_NOMEM);
  check(rc != SQLITE_OK || length == size);
  sqlite3_free(patched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  TableCatalog catalog{};
  uint32_t nextTable = 0;
  uint32_t meta[catalog_blob::kMetaSlotCount] = {};
  const int rc = catalogBlobInstall(data, int64_t(size), &catalog, &nextTable, meta);
  check(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOMEM);
  if (rc == SQLITE_OK) {
    check((meta[catalog_blob::kMetaSchemaCookie] & 1) == 1);
    checkInstalled(data, int64_t(size), catalog);
  } else {
    check(catalog.count == 0 && catalog.entries == nullptr);
  }
  catFree(&catalog);
  return 0;
}
