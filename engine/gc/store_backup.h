// The online-backup interface for versioned databases: a backup copies the whole store in its first
// step (a byte copy of the source file, or a copy of every chunk when the source lives in memory),
// replacing the destination file by rename, instead of copying pages. Backups between two stock
// databases stay SQLite's own; between a stock and a versioned database they are refused.
#pragma once

#include "sqlite3.h"

struct Btree;

#ifdef __cplusplus
extern "C" {
#endif

// 1 when sqlite3_backup_init must make a store backup (or refuse): both schema names name
// databases and either one is versioned (a temp database not opened yet counts as the stock one it
// will be). SQLite's own init handles everything else, including its messages for unknown names,
// and never meets a versioned database. The caller holds both connections' mutexes.
int vaskmereBackupWanted(sqlite3 *dest, const char *destName, sqlite3 *source, const char *sourceName);

// The store backup, or null with the error on the destination connection. The caller holds both
// connections' mutexes.
sqlite3_backup *vaskmereBackupInit(sqlite3 *dest, const char *destName, sqlite3 *source, const char *sourceName);

// 1 when the object is a store backup; the calls below take only those.
int vaskmereBackupOwns(sqlite3_backup *backup);
int vaskmereBackupStep(sqlite3_backup *backup);
int vaskmereBackupFinish(sqlite3_backup *backup);
int vaskmereBackupRemaining(sqlite3_backup *backup);
int vaskmereBackupPagecount(sqlite3_backup *backup);

// 1 while a store backup reads from the handle (sqlite3_deserialize must not replace it).
int vaskmereBackupRunningFrom(struct Btree *handle);

#ifdef __cplusplus
}
#endif
