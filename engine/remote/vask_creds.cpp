// vask_creds_new and vask_creds: creating, listing, removing and exporting client credentials in the
// default credentials folder.
#include <cstdlib>
#include <cstring>
#include <string>

#include "remote/creds.h"
#include "remote/creds_service.h"
#include "remote/remote_sql.h"
#include "vc/cmd_txn.h"

namespace {

// Two SQL functions live here: one creates a credential and saves it, the other picks a handler by
// the text of its first argument. The handlers pass a null folder to the credential service and
// set the call's result themselves, so a plain return ends the call. Texts built for the caller go
// through resultOwnedText, which also turns a failed allocation into an error. A loaded or
// generated credential is freed by the function that obtained it.
constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kNoSuchCredential = "no such credential";
constexpr const char* kExportUsage = "usage: vask_creds('export', <kid> [, <authorized-keys-dir>])";
constexpr const char* kGeneralUsage =
    "usage: vask_creds(['list'] | 'rm', <kid> | 'export', <kid> [, <authorized-keys-dir>]); use SELECT "
    "vask_creds_new() to create";

// An argument's text, or null for SQL NULL or a missing argument.
const char* argumentText(int argc, sqlite3_value** argv, int index) {
  // The bounds test comes first so that argv is not read past argc. The returned text belongs to
  // the SQL value and must not be freed.
  if (index >= argc || sqlite3_value_type(argv[index]) == SQLITE_NULL) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_value_text(argv[index]));
}

// Takes ownership of text, which must come from SQLite's allocator because SQLite later releases
// it with sqlite3_free. Null stands for a failed allocation, so callers can pass an
// sqlite3_mprintf result unchecked.
void resultOwnedText(sqlite3_context* context, sqlite3* db, char* text) {
  if (text == nullptr) return vaskmereVcResultError(context, db, kOutOfMemory);
  sqlite3_result_text(context, text, -1, sqlite3_free);
}

void listCredentials(sqlite3_context* context, sqlite3* db) {
  char** kids = nullptr;
  int count = 0;
  if (vaskmereCredsList(nullptr, &kids, &count) != 0) {
    return vaskmereVcResultError(context, db, "failed to read ~/.vaskmere/creds");
  }
  if (count == 0) return sqlite3_result_text(context, "no credentials; run SELECT vask_creds_new()", -1, SQLITE_STATIC);
  // For kids a and b the result is "2 credential(s):" followed by one indented line for each.
  std::string text = std::to_string(count) + " credential(s):";
  for (int i = 0; i < count; ++i) text += std::string("\n  ") + kids[i];
  vaskmereCredsFreeList(kids, count);
  // The std::string dies on return, so SQLite gets a copy of its own.
  resultOwnedText(context, db, sqlite3_mprintf("%s", text.c_str()));
}

void removeCredential(sqlite3_context* context, sqlite3* db, const char* kid) {
  if (kid == nullptr) return vaskmereVcResultError(context, db, "usage: vask_creds('rm', <kid>)");
  if (vaskmereCredsRemove(nullptr, kid) != 0) return vaskmereVcResultError(context, db, kNoSuchCredential);
  resultOwnedText(context, db, sqlite3_mprintf("Removed credential %s", kid));
}

void exportCredential(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv) {
  const char* kid = argumentText(argc, argv, 1);
  const char* folder = argumentText(argc, argv, 2);
  // argc counts the command word too: 2 means no folder, 3 means one was given. An explicit NULL
  // folder is a usage error, so ('export', kid, NULL) does not fall back to returning the key as
  // text.
  if ((argc != 2 && argc != 3) || kid == nullptr || (argc == 3 && folder == nullptr)) {
    return vaskmereVcResultError(context, db, kExportUsage);
  }
  VaskmereCreds* creds = nullptr;
  if (vaskmereCredsLoad(nullptr, kid, &creds) != 0) return vaskmereVcResultError(context, db, kNoSuchCredential);
  // Without a folder the JWK itself is the result. No branch returns early, so the free below
  // covers all three.
  if (folder == nullptr) {
    resultOwnedText(context, db, vaskmereCredsToPublicJwk(creds));
  } else if (credsSaveJwk(creds, folder, true) != 0) {
    vaskmereVcResultError(context, db, "failed to export public credential");
  } else {
    resultOwnedText(context, db, sqlite3_mprintf("Exported public credential %s to %s", kid, folder));
  }
  vaskmereCredsFree(creds);
}

}  // namespace

void vaskCredsNewFunc(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3* db = sqlite3_context_db_handle(context);
  VaskmereCreds* creds = nullptr;
  if (vaskmereCredsGenerate(&creds) != 0) return vaskmereVcResultError(context, db, "failed to generate credential");
  // Saving comes before the result text is built, so a key that could not be stored is not
  // announced as created.
  if (credsSaveJwk(creds, nullptr, false) != 0) {
    vaskmereCredsFree(creds);
    return vaskmereVcResultError(context, db, "failed to save credential under ~/.vaskmere/creds (is $HOME set?)");
  }
  // Both texts are separate allocations that outlive creds, which is why creds can be freed before
  // they are used.
  char* kid = vaskmereCredsKid(creds);
  char* publicKey = vaskmereCredsPublicKeyText(creds);
  vaskmereCredsFree(creds);
  const char* login = std::getenv("VASKMERE_LOGIN_URL");
  // A variable that is set but empty counts as unset.
  if (login == nullptr || login[0] == '\0') login = kCredsLoginPage;
  // If either text is missing the result is an out-of-memory error, although the credential is
  // already saved and stays so.
  char* text = kid != nullptr && publicKey != nullptr
                   ? sqlite3_mprintf(
                         "Created credential %s\nAdd this public key to your VaskHarbor account, then push:\n  "
                         "%s#%s\n(public key: %s)",
                         kid, login, publicKey, publicKey)
                   : nullptr;
  sqlite3_free(kid);
  sqlite3_free(publicKey);
  resultOwnedText(context, db, text);
}

void vaskCredsFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  const char* command = argumentText(argc, argv, 0);
  // No argument and NULL both list. The comparison is case-sensitive, so 'LIST' ends in the usage
  // error.
  if (command == nullptr || std::strcmp(command, "list") == 0) return listCredentials(context, db);
  if (std::strcmp(command, "rm") == 0 || std::strcmp(command, "remove") == 0) {
    return removeCredential(context, db, argumentText(argc, argv, 1));
  }
  if (std::strcmp(command, "export") == 0) return exportCredential(context, db, argc, argv);
  vaskmereVcResultError(context, db, kGeneralUsage);
}
