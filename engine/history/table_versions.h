// What a per-table history table remembers across the statements that read it: the columns of
// each version of the table it met, by schema hash, so that a version's definition is read (or
// found to be the live table's) once per table object rather than once per scan; and the catalog
// of the commit and the table's entry in the catalog it read last, which content addresses fix
// for good, so that repeated reads of one revision read no chunk twice.
#pragma once

#include "btree/prolly_btree.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "history/version_key.h"
#include "sqlite3.h"
#include "vc/side_columns.h"
#include "vc/system_table.h"

// The version's columns mapped onto the declared ones: SQLITE_OK with *side set (its `live` flag
// set and no map for the live table's own version), or null where the version is not known and
// the declared columns apply; the loader's errors (vaskmereSideColsLoad); SQLITE_NOMEM. The
// columns live as long as the table object.
int tableVersionColumns(VaskmerePerTableVtab* table, const ProllyHash& catalog, const ProllyHash& schema, bool required,
                        const VaskmereSideCols** side);

// The key of the version whose columns `side` holds (as tableVersionColumns gave them): the live
// table's for the live version, the stored definition's otherwise, the empty key (no narrowing)
// where the version is not known. It lives as long as the table object. SQLITE_OK, SQLITE_NOMEM,
// or the error of reading the catalog.
int tableVersionKey(VaskmerePerTableVtab* table, const ProllyHash& catalog, const VaskmereSideCols* side,
                    const VersionKey** key);

// The catalog a commit names (vaskmereLoadCommit's errors).
int tableVersionCommitCatalog(VaskmerePerTableVtab* table, const ProllyHash& commit, ProllyHash* catalog);

// The table's root, key kind and schema hash in a catalog (historyTableInCatalog's results).
int tableVersionInCatalog(VaskmerePerTableVtab* table, const ProllyHash& catalog, ProllyHash* root, uint8_t* flags,
                          ProllyHash* schema);

// What a revision text is resolved against: the refs, the session's head, and the chunks the store
// holds (nothing appended, pending or reloaded since). While all of it is unchanged the text names
// the same commit and catalog, which content addresses fix for good.
struct RevisionStamp {
  ProllyHash refs;
  ProllyHash head;
  int64_t fileEnd;
  int32_t pending;
  uint32_t reloads;
  bool operator==(const RevisionStamp&) const = default;
};
RevisionStamp revisionStampOf(const ProllyBtree* p);

// The catalog the text was last resolved to under this stamp: true with *catalog set, else false.
bool tableVersionRecallRevision(VaskmerePerTableVtab* table, const char* revision, const RevisionStamp& stamp,
                                ProllyHash* catalog);
// Keeps the text's catalog under the stamp for the next read; SQLITE_OK or SQLITE_NOMEM.
int tableVersionRememberRevision(VaskmerePerTableVtab* table, const char* revision, const RevisionStamp& stamp,
                                 const ProllyHash& catalog);
