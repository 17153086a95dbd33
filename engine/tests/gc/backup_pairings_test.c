/* sqlite3_backup_init and one step for every pairing of database kinds, through the public C
** interface only, as a program linking the engine in place of SQLite sees it. Two versioned or two
** stock databases copy; a versioned and a stock one are refused. Every refusal leaves its code and
** message on the destination connection: a null backup with no error (a temp database that was
** not opened yet on the source side, once) reads as success to a caller. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "sqlite3.h"

enum Kind {
  kVersionedFile,
  kVersionedMemory,
  kStockFile,
  kTempNotOpened, /* the connection's temp database, never used before the backup */
  kTempWithTable,
  kAttachedVersionedFile,
  kAttachedStockFile,
  kAttachedMemory, /* an attached ":memory:" database is a stock one */
  kKindCount
};

static const char* const kKindNames[kKindCount] = {
    "versioned file main", "versioned :memory: main", "stock file main", "temp not opened",
    "temp with a table",   "attached versioned file", "attached stock file", "attached :memory:"};

static const char kLegacyMessage[] = "cannot backup between a legacy SQLite database and a vaskmere database";

static int isVersioned(enum Kind kind) {
  return kind == kVersionedFile || kind == kVersionedMemory || kind == kAttachedVersionedFile;
}

static int failures = 0;

static void fail(const char* pairing, const char* what, const char* detail) {
  fprintf(stderr, "FAIL %s: %s%s%s\n", pairing, what, detail ? ": " : "", detail ? detail : "");
  failures++;
}

static int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, 0, 0, 0); }

/* Creates an ordinary SQLite file: the URI parameter picks the stock engine for a new file. */
static int createStockFile(const char* path) {
  char uri[600];
  sqlite3* db = 0;
  snprintf(uri, sizeof uri, "file:%s?vaskmere_engine=sqlite", path);
  int rc = sqlite3_open_v2(uri, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, 0);
  if (rc == SQLITE_OK) rc = exec(db, "CREATE TABLE filler(z)");
  sqlite3_close(db);
  return rc;
}

/* A connection holding a database of the kind, its schema name in *schema, and, unless the kind
** must stay unopened, a table named table with one row holding the text row. */
static int openSide(enum Kind kind, const char* dir, const char* role, const char* table, const char* row,
                    sqlite3** db, const char** schema) {
  char path[512];
  char sql[700];
  snprintf(path, sizeof path, "%s/%s-%d.db", dir, role, (int)kind);
  *db = 0;
  *schema = "main";
  int rc = SQLITE_OK;
  switch (kind) {
    case kVersionedFile:
      rc = sqlite3_open(path, db);
      break;
    case kStockFile:
      rc = createStockFile(path);
      if (rc == SQLITE_OK) rc = sqlite3_open(path, db);
      break;
    case kVersionedMemory:
    case kTempNotOpened:
    case kTempWithTable:
      rc = sqlite3_open(":memory:", db);
      if (kind != kVersionedMemory) *schema = "temp";
      break;
    case kAttachedVersionedFile:
    case kAttachedStockFile:
    case kAttachedMemory:
      rc = sqlite3_open(":memory:", db);
      if (rc == SQLITE_OK && kind == kAttachedStockFile) rc = createStockFile(path);
      snprintf(sql, sizeof sql, "ATTACH '%s' AS side", kind == kAttachedMemory ? ":memory:" : path);
      if (rc == SQLITE_OK) rc = exec(*db, sql);
      *schema = "side";
      break;
    default:
      return SQLITE_MISUSE;
  }
  if (rc != SQLITE_OK || kind == kTempNotOpened) return rc;
  snprintf(sql, sizeof sql, "CREATE TABLE %s.%s(x); INSERT INTO %s.%s VALUES('%s')", *schema, table, *schema, table,
           row);
  return exec(*db, sql);
}

/* The first column of the first row of the query, or "" (into out). */
static void queryText(sqlite3* db, const char* sql, char* out, size_t size) {
  sqlite3_stmt* stmt = 0;
  out[0] = '\0';
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, 0) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    snprintf(out, size, "%s", text ? (const char*)text : "");
  } else {
    snprintf(out, size, "error: %s", sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
}

/* After a copy the destination holds what the source held: its row, or nothing at all when the
** source was a temp database never opened. */
static void checkCopied(const char* pairing, enum Kind source, sqlite3* dest, const char* destSchema) {
  char sql[200];
  char got[300];
  if (source == kTempNotOpened) {
    snprintf(sql, sizeof sql, "SELECT count(*) FROM %s.sqlite_schema", destSchema);
    queryText(dest, sql, got, sizeof got);
    if (strcmp(got, "0") != 0) fail(pairing, "the copy of an empty temp database is not empty", got);
    return;
  }
  snprintf(sql, sizeof sql, "SELECT x FROM %s.t", destSchema);
  queryText(dest, sql, got, sizeof got);
  if (strcmp(got, "copied") != 0) fail(pairing, "the destination does not hold the source's row", got);
}

/* The destination still holds its own row after a refusal. */
static void checkUntouched(const char* pairing, enum Kind destKind, sqlite3* dest, const char* destSchema) {
  char sql[200];
  char got[300];
  if (destKind == kTempNotOpened) return;
  snprintf(sql, sizeof sql, "SELECT x FROM %s.d", destSchema);
  queryText(dest, sql, got, sizeof got);
  if (strcmp(got, "kept") != 0) fail(pairing, "a refused backup changed the destination", got);
}

static void runPairing(enum Kind sourceKind, enum Kind destKind, const char* dir) {
  char pairing[120];
  snprintf(pairing, sizeof pairing, "%s into %s", kKindNames[sourceKind], kKindNames[destKind]);
  sqlite3* source = 0;
  sqlite3* dest = 0;
  const char* sourceSchema = 0;
  const char* destSchema = 0;
  if (openSide(sourceKind, dir, "source", "t", "copied", &source, &sourceSchema) != SQLITE_OK ||
      openSide(destKind, dir, "dest", "d", "kept", &dest, &destSchema) != SQLITE_OK) {
    fail(pairing, "setting up", sqlite3_errmsg(source ? source : dest));
  } else {
    const int copies = isVersioned(sourceKind) == isVersioned(destKind);
    sqlite3_backup* backup = sqlite3_backup_init(dest, destSchema, source, sourceSchema);
    if (backup == 0) {
      const int code = sqlite3_errcode(dest);
      const char* message = sqlite3_errmsg(dest);
      if (code == SQLITE_OK) fail(pairing, "a null backup without an error code", message);
      if (copies) fail(pairing, "refused", message);
      if (!copies && (code != SQLITE_ERROR || strcmp(message, kLegacyMessage) != 0)) {
        fail(pairing, "refused with another error", message);
      }
      if (!copies) checkUntouched(pairing, destKind, dest, destSchema);
    } else {
      const int stepped = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      if (!copies) fail(pairing, "a backup was started between a versioned and a stock database", 0);
      if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        fail(pairing, "the copy failed", sqlite3_errmsg(dest));
      } else {
        checkCopied(pairing, sourceKind, dest, destSchema);
      }
    }
  }
  sqlite3_close(source);
  sqlite3_close(dest);
}

static int removeEntry(const char* path, const struct stat* info, int type, struct FTW* at) {
  (void)info;
  (void)type;
  (void)at;
  return remove(path);
}

int main(void) {
  char dir[] = "/tmp/backup_pairings_XXXXXX";
  if (mkdtemp(dir) == 0) {
    perror("mkdtemp");
    return 2;
  }
  for (int source = 0; source < kKindCount; source++) {
    for (int dest = 0; dest < kKindCount; dest++) {
      char caseDir[600];
      snprintf(caseDir, sizeof caseDir, "%s/%d-%d", dir, source, dest);
      if (mkdir(caseDir, 0700) != 0) {
        perror("mkdir");
        return 2;
      }
      runPairing((enum Kind)source, (enum Kind)dest, caseDir);
    }
  }
  if (nftw(dir, removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) fprintf(stderr, "could not remove %s\n", dir);
  if (failures == 0) printf("every pairing copied or was refused with its message\n");
  return failures == 0 ? 0 : 1;
}
