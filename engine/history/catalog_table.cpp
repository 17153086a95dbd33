#include "history/catalog_table.h"

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "chunkstore/store/chunk_store_ops.h"

int historyTableInCatalog(sqlite3* db, const ProllyHash& catalog, const char* table, ProllyHash* root,
                          uint8_t* flags, ProllyHash* schema) {
  const int rc = vaskmereLoadTableRootByName(db, &catalog, table, root, flags, schema);
  if (rc != SQLITE_NOTFOUND || prollyHashIsEmpty(&catalog)) return rc;
  // Not found: the table, or the chunk? Only the rare commits without the table pay for asking.
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int read = chunkStoreGet(&mainProllyBtree(db)->pStore->chunkStore, &catalog, &bytes, &length);
  sqlite3_free(bytes);
  if (read == SQLITE_NOTFOUND) return SQLITE_CORRUPT;
  return read == SQLITE_OK ? SQLITE_NOTFOUND : read;
}
