// Renamed tables between two catalogs: an entry of the new catalog that carries a new name but the
// rows of an entry of the old one, so that staging and status see one rename instead of a dropped
// table and a new one. Every test answers "no" on any problem it meets.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "sqlite3.h"
#include "vc/catalog_index.h"

// 1 when the new entry is the old entry renamed: both named, differently; the new name absent
// from the old catalog and the old name absent from the new one; and either the same non-empty
// root, or the old schema hash matching the new table's live definition written under the old name
// with the trees sharing their first key (or both empty).
int isRenamePairContent(sqlite3* db, const StatusCatalogIndex* oldIndex, const StatusCatalogIndex* newIndex,
                        const TableEntry* oldEntry, const TableEntry* newEntry);

// 1 when another named table of the new catalog has the old entry's root without being explained
// as a rename of its own, so the pair cannot be told apart.
int renameMateIsContested(const TableEntry* oldEntries, int32_t oldCount, const TableEntry* newEntries,
                          int32_t newCount, const TableEntry* oldEntry, const TableEntry* newEntry);

// 1 when the schema hash equals the hash of "CREATE TABLE " + the old name (bare, in double quotes,
// in backquotes or in brackets) + the new table's CREATE text from its first "(".
int statusSchemaHashMatchesRename(const uint8_t schemaHash[20], const char* createSql, const char* oldName);

// 1 when the first key of the old entry's tree is in the new entry's tree.
int statusRootsShareAnyKey(sqlite3* db, const TableEntry* oldEntry, const TableEntry* newEntry);

// Which entry of the other catalog is the entry renamed. Direction 0: the entry is new and its old
// counterpart is sought; 1: the entry is old and its new counterpart is sought. SQLITE_OK with the
// mate or null (none, or ambiguous); SQLITE_NOMEM.
int vaskmereCatalogRenameMate(sqlite3* db, const TableEntry* oldEntries, int32_t oldCount, const TableEntry* newEntries,
                              int32_t newCount, const TableEntry* entry, int direction, const TableEntry** mate);
