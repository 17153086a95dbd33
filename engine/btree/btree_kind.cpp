/*
 * Decides which engine gets a database, and splits a trailing revision off its name.
 * chooseBtreeKind tests flags and the name first, then asks the VFS in three steps: whether the
 * URI wants the stock engine for a new file, whether the name ends in a revision, and whether the
 * file carries SQLite's header. The last two steps share origBtreeIsSqliteFile and pass on only
 * out-of-memory errors, while the first returns other VFS errors too. The outcome is left in a
 * BtreeKind, whose filePart the caller then owns.
 */
#include "btree/btree_kind.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "btree/btree_ops.h"
#include "chunkstore/file/replace_file.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

constexpr char kSqliteHeader[16] = "SQLite format 3";  // with its terminating zero byte
constexpr u32 kVacuumAttachFlag = 0x80;                 // set by VACUUM while it attaches its target

// Process-wide and read at the start of chooseBtreeKind, so a change affects later opens, not
// handles already open.
bool versionedOpenEnabled = true;

bool isOutOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

// Existence through the VFS; out-of-memory and other errors are returned.
int fileExists(sqlite3_vfs* vfs, const char* path, int* exists) {
  *exists = 0;
  return vfs->xAccess(vfs, path, SQLITE_ACCESS_EXISTS, exists);
}

// "sqlite" in the URI only chooses the stock engine for files that do not exist yet or are empty.
int stockRequestedForNewFile(sqlite3_vfs* vfs, const char* name, bool* stock) {
  *stock = false;
  const char* engine = sqlite3_uri_parameter(name, "vaskmere_engine");
  if (engine == nullptr || sqlite3_stricmp(engine, "sqlite") != 0) return SQLITE_OK;
  int exists = 0;
  int rc = fileExists(vfs, name, &exists);
  if (rc != SQLITE_OK) return rc;
  if (!exists) {
    *stock = true;
    return SQLITE_OK;
  }
  int64_t size = 0;
  rc = chunkStoreFileSizeByName(vfs, name, &size);
  // The file exists but its size can't be had by name: the URI's wish is dropped and the later
  // rules decide.
  if (rc == SQLITE_CANTOPEN) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  *stock = size == 0;
  return SQLITE_OK;
}

// Looks only at the component just before the separator. "notes.db@main" passes through
// "notes.db", while "data.db/sub/file" fails, because "sub" names no database.
bool lastComponentNamesADatabase(const char* start, const char* end) {
  const char* component = start;
  for (const char* c = start; c < end; c++) {
    if (*c == '/' || *c == '\\') component = c + 1;
  }
  std::string_view last(component, static_cast<size_t>(end - component));
  return last.find(".db") != std::string_view::npos || last.find(".sqlite") != std::string_view::npos;
}

// Splits "<file><sep><revision>" when the file part is an existing, non-empty versioned file.
int splitRevision(sqlite3_vfs* vfs, const char* name, BtreeKind* kind) {
  size_t length = std::strlen(name);
  const char* sep = nullptr;
  // Scans from the end, so the last separator wins and a revision never contains '/', '@' or '\'.
  for (const char* c = name + length; c > name; c--) {
    if (c[-1] == '/' || c[-1] == '@' || c[-1] == '\\') {
      sep = c - 1;
      break;
    }
  }
  // A separator in first or last place would leave an empty file or an empty revision, so the name
  // stays whole.
  if (sep == nullptr || sep == name || sep == name + length - 1) return SQLITE_OK;
  if (!lastComponentNamesADatabase(name, sep)) return SQLITE_OK;
  size_t fileLength = static_cast<size_t>(sep - name);
  char* file = static_cast<char*>(sqlite3_malloc64(fileLength + 2));
  if (file == nullptr) return SQLITE_NOMEM;
  std::memcpy(file, name, fileLength);
  // SQLite keeps URI parameters behind a name's terminator; the second zero byte reads as an empty
  // list.
  file[fileLength] = file[fileLength + 1] = '\0';
  int exists = 0;
  int readable = 0;
  int isSqlite = 0;
  int rc = std::strcmp(file, ":memory:") == 0 ? SQLITE_OK : fileExists(vfs, file, &exists);
  if (rc == SQLITE_OK && exists) rc = vaskmereReadableFile(vfs, file, &readable);
  if (rc == SQLITE_OK && readable) rc = origBtreeIsSqliteFile(vfs, file, &isSqlite);
  if (rc == SQLITE_OK && exists && readable && !isSqlite) {
    // Ownership of the copy moves to kind. The revision still points into name, which must
    // therefore outlive it.
    kind->filePart = file;
    kind->revision = sep + 1;
    return SQLITE_OK;
  }
  sqlite3_free(file);
  // Other probe errors mean "no revision here", and the caller goes on with the unsplit name.
  return isOutOfMemory(rc) ? rc : SQLITE_OK;
}

}  // namespace

bool vaskmereVersionedOpenEnabled() { return versionedOpenEnabled; }
void vaskmereSetVersionedOpenEnabled(bool enabled) { versionedOpenEnabled = enabled; }

int origBtreeIsSqliteFile(sqlite3_vfs* vfs, const char* path, int* isSqlite) {
  *isSqlite = 0;
  if (path == nullptr || path[0] == '\0' || std::strcmp(path, ":memory:") == 0) return SQLITE_OK;
  if (vfs == nullptr) vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return SQLITE_OK;
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(vfs->szOsFile)));
  if (file == nullptr) return SQLITE_NOMEM;
  // Zeroing keeps pMethods null if xOpen fails before setting it, which the close below depends
  // on.
  std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
  int outFlags = 0;
  // Without the create flag, probing a missing file fails and leaves nothing on disk.
  int rc = vfs->xOpen(vfs, path, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags);
  if (rc == SQLITE_OK) {
    char header[sizeof(kSqliteHeader)];
    // A file under 16 bytes gives a short-read error, so an empty file counts as not SQLite.
    rc = file->pMethods->xRead(file, header, sizeof(header), 0);
    if (rc == SQLITE_OK) *isSqlite = std::memcmp(header, kSqliteHeader, sizeof(header)) == 0;
  }
  // The VFS contract asks for xClose whenever pMethods is set, even after a failed xOpen.
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  sqlite3_free(file);
  return isOutOfMemory(rc) ? rc : SQLITE_OK;
}

int chooseBtreeKind(sqlite3_vfs* vfs, const char* name, sqlite3* db, int btreeFlags, int vfsFlags, BtreeKind* kind) {
  *kind = BtreeKind{};
  if (!versionedOpenEnabled || name == nullptr || name[0] == '\0') return SQLITE_OK;
  bool memory = std::strcmp(name, ":memory:") == 0;
  if (btreeFlags & BTREE_SINGLE) return SQLITE_OK;
  // Slot 0 already has a btree, so this in-memory database is being attached and is not the main
  // one.
  if (memory && db != nullptr && db->nDb > 0 && db->aDb[0].pBt != nullptr) return SQLITE_OK;
  if ((vfsFlags & SQLITE_OPEN_TEMP_DB) || (db != nullptr && (db->mDbFlags & kVacuumAttachFlag))) return SQLITE_OK;
  if (vfs == nullptr) vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return SQLITE_CANTOPEN;
  if (!memory && (vfsFlags & SQLITE_OPEN_MAIN_DB)) {
    bool stock = false;
    // Runs before the revision split, so a stock request for a missing "notes.db@main" creates a
    // file of exactly that name.
    int rc = stockRequestedForNewFile(vfs, name, &stock);
    if (rc != SQLITE_OK || stock) return rc;
  }
  if (memory) {
    kind->versioned = true;
    return SQLITE_OK;
  }
  int rc = splitRevision(vfs, name, kind);
  if (rc != SQLITE_OK) return rc;
  if (kind->revision != nullptr) {
    kind->versioned = true;
    return SQLITE_OK;
  }
  int isSqlite = 0;
  rc = origBtreeIsSqliteFile(vfs, name, &isSqlite);
  if (rc != SQLITE_OK) return rc;
  // A missing or empty file has no SQLite header and so opens versioned.
  kind->versioned = !isSqlite;
  return SQLITE_OK;
}
