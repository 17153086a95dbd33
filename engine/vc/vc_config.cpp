/*
 * Implements the SQL functions for configuration, the version text and the default branch, plus
 * the one that writes a new column's default into existing rows. vask_config reads and writes the
 * author fields through one pair of helpers, which use the session of a versioned main database or
 * else a record kept with the connection. The default branch is repository state instead: a read
 * catches up first and a write goes through a refs mutation. Errors go back through the SQL
 * context, and a successful write returns 0.
 */
#include "vc/vc_config.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "objects/commit_object.h"
#include "vc/branch_head.h"
#include "vc/cmd_txn.h"
#include "vc/refs_transaction.h"

namespace {

constexpr const char* kUserName = "user.name";
constexpr const char* kUserEmail = "user.email";
// While set in the connection's database flags, INSERT, UPDATE and DELETE plan no triggers.
constexpr u32 kDbFlagSuppressTriggers = 0x100;

// Null when mainProllyBtree finds none, which sends the author fields to the connection's client
// data.
ProllySession* sessionOf(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  return p != nullptr ? &p->session : nullptr;
}

// The author fields live in the session of a versioned main database; other connections keep them
// in the connection's client data, so vask_config works on any database the engine opened.
constexpr const char* kStockIdentityKey = "vaskmere.identity";

// Both strings are owned and come from SQLite's allocator; null means the field is not set.
struct StockIdentity {
  char* name;
  char* email;
};

// Destructor given to sqlite3_set_clientdata. Unset fields need no check because sqlite3_free
// ignores null.
void freeStockIdentity(void* data) {
  auto* identity = static_cast<StockIdentity*>(data);
  sqlite3_free(identity->name);
  sqlite3_free(identity->email);
  sqlite3_free(identity);
}

// Replaces an owned copy (null clears). SQLITE_NOMEM leaves it as it was.
int replaceOwned(char** slot, const char* value) {
  // Nothing to do when both are null or the texts are equal, so setting the same value again
  // allocates nothing.
  if (value == nullptr ? *slot == nullptr : (*slot != nullptr && std::strcmp(*slot, value) == 0)) return SQLITE_OK;
  char* copy = nullptr;
  // The copy is made before the old string is freed; a failed allocation therefore keeps the old
  // value.
  if (value != nullptr && (copy = sqlite3_mprintf("%s", value)) == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*slot);
  *slot = copy;
  return SQLITE_OK;
}

// A null result with *rc still SQLITE_OK means that nothing is stored and create was false;
// otherwise null comes with the error in *rc.
StockIdentity* stockIdentity(sqlite3* db, bool create, int* rc) {
  *rc = SQLITE_OK;
  auto* identity = static_cast<StockIdentity*>(sqlite3_get_clientdata(db, kStockIdentityKey));
  if (identity != nullptr || !create) return identity;
  // sqlite3_malloc does not clear memory, so both pointers must be null before the record is
  // registered: its destructor frees them.
  identity = static_cast<StockIdentity*>(sqlite3_malloc(sizeof(StockIdentity)));
  if (identity == nullptr) {
    *rc = SQLITE_NOMEM;
    return nullptr;
  }
  *identity = StockIdentity{};
  *rc = sqlite3_set_clientdata(db, kStockIdentityKey, identity, freeStockIdentity);
  // When sqlite3_set_clientdata fails it has already run the destructor on the record, so freeing
  // it here would be a double free.
  return *rc == SQLITE_OK ? identity : nullptr;
}

// Null clears the field. Without a session, the connection must at least have an open main
// database, or the result is SQLITE_MISUSE.
int setIdentityField(sqlite3* db, bool name, const char* value) {
  if (sessionOf(db) != nullptr) return name ? vaskmereSetAuthorName(db, value) : vaskmereSetAuthorEmail(db, value);
  if (db->nDb < 1 || db->aDb[0].pBt == nullptr) return SQLITE_MISUSE;
  int rc = SQLITE_OK;
  // Created only for a real value: clearing a field when no record exists ends here with SQLITE_OK
  // and no allocation.
  StockIdentity* identity = stockIdentity(db, value != nullptr, &rc);
  if (identity == nullptr) return rc;
  return replaceOwned(name ? &identity->name : &identity->email, value);
}

// Borrowed pointer, valid until the field is next replaced; callers copy it. Reading never creates
// a record.
const char* identityField(sqlite3* db, bool name) {
  if (const ProllySession* session = sessionOf(db)) return name ? session->authorName : session->authorEmail;
  int rc = SQLITE_OK;
  const StockIdentity* identity = stockIdentity(db, false, &rc);
  if (identity == nullptr) return nullptr;
  return name ? identity->name : identity->email;
}

// Runs inside vaskmereMutateRefsExpected. Looking the branch up first means a name that is not
// found never becomes the default.
int mutateDefaultBranch(sqlite3*, ChunkStore* store, void* context) {
  const auto* name = static_cast<const char*>(context);
  int rc = chunkStoreFindBranch(store, name, nullptr);
  if (rc != SQLITE_OK) return rc;
  return chunkStoreSetDefaultBranch(store, name);
}

}  // namespace

// One argument reads the field, two write it, and a SQL NULL as the second clears it. Keys match
// exactly, including case.
void vaskmereConfigFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc == 0) return sqlite3_result_error(context, "usage: vask_config(key [, value])", -1);
  if (argc >= 3) return sqlite3_result_error(context, "too many positional arguments to vask_config", -1);
  const auto* key = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (key == nullptr) return sqlite3_result_error(context, "key required", -1);
  const bool isName = std::strcmp(key, kUserName) == 0;
  if (!isName && std::strcmp(key, kUserEmail) != 0) {
    return sqlite3_result_error(context, "unknown config key (valid: user.name, user.email)", -1);
  }
  sqlite3* db = sqlite3_context_db_handle(context);
  if (argc == 1) {
    const char* value = identityField(db, isName);
    // An unset name reads as the default commit author, though nothing is stored by the read.
    if (value == nullptr) value = isName ? kDefaultCommitAuthor : "";
    return sqlite3_result_text(context, value, -1, SQLITE_TRANSIENT);
  }
  const char* value = nullptr;
  if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
    // The type was checked first, so a null pointer here means a failed text conversion, not a
    // request to clear.
    value = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (value == nullptr) return sqlite3_result_error_nomem(context);
  }
  const int rc = setIdentityField(db, isName, value);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  sqlite3_result_int(context, 0);
}

void vaskmereVersionFunc(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_text(context, kVaskmereVersionText, -1, SQLITE_STATIC);
}

void vaskmereDefaultBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return sqlite3_result_error(context, "no chunk store", -1);
  if (argc == 0) {
    // Brings the connection up to date before the refs are read.
    if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
    const char* stored = p->pStore->chunkStore.refs.defaultBranch;
    const char* name = stored != nullptr ? stored : kDefaultBranchName;
    return sqlite3_result_text(context, name, -1, SQLITE_TRANSIENT);
  }
  if (argc > 1) return sqlite3_result_error(context, "vask_default_branch() takes 0 or 1 arguments", -1);
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    return sqlite3_result_error(context, "vask_default_branch(name): name must be text", -1);
  }
  const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (name == nullptr) return sqlite3_result_error_nomem(context);
  if (*name == '\0') return sqlite3_result_error(context, "branch name required", -1);
  // The const_cast only fits the void* context; mutateDefaultBranch casts it back to const.
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateDefaultBranch, const_cast<char*>(name));
  if (rc == SQLITE_NOTFOUND) {
    char* message = sqlite3_mprintf("branch '%s' not found", name);
    sqlite3_result_error(context, message != nullptr ? message : "branch not found", -1);
    sqlite3_free(message);
    return;
  }
  if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  sqlite3_result_int(context, 0);
}

// Returns NULL without writing when an argument has no text.
void vaskmereInternalMaterializeDefaultColumnFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* schema = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* table = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const auto* column = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  if (schema == nullptr || table == nullptr || column == nullptr) return sqlite3_result_null(context);
  // Assigning the column to itself makes each row store the value it currently reads. For main, t
  // and c this gives UPDATE "main"."t" SET "c"="c"; %w doubles quotes inside names.
  char* update = sqlite3_mprintf("UPDATE \"%w\".\"%w\" SET \"%w\"=\"%w\"", schema, table, column, column);
  if (update == nullptr) return sqlite3_result_error_nomem(context);
  sqlite3* db = sqlite3_context_db_handle(context);
  // The fill is the engine's own write: no authorizer, no triggers, no counted changes.
  auto* authorizer = db->xAuth;
  void* authorizerArg = db->pAuthArg;
  db->xAuth = nullptr;
  // Remembers whether an outer caller had already set the flag, so that it is cleared below only
  // if this call set it.
  const bool suppressed = (db->mDbFlags & kDbFlagSuppressTriggers) != 0;
  db->mDbFlags |= kDbFlagSuppressTriggers;
  const i64 changes = db->nChange;
  const i64 totalChanges = db->nTotalChange;
  const int rc = sqlite3_exec(db, update, nullptr, nullptr, nullptr);
  // Everything is put back before rc is examined, so a failed update also leaves the counters,
  // flag and authorizer as they were.
  db->nChange = changes;
  db->nTotalChange = totalChanges;
  if (!suppressed) db->mDbFlags &= ~kDbFlagSuppressTriggers;
  db->xAuth = authorizer;
  db->pAuthArg = authorizerArg;
  sqlite3_free(update);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
  sqlite3_result_int(context, 0);
}
