/*
** Vaskmere: SQLite with versioned storage.
**
** The engine is used through SQLite's own interface (sqlite3.h): a database file opened through
** this library is versioned, and its version control is reached with SQL. This header adds the
** engine's own entry points beside it.
*/
#ifndef VASKMERE_H
#define VASKMERE_H

#include <stddef.h>
#include <stdint.h>

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
** Why a remote procedure (vask_fetch, vask_push, vask_pull, vask_clone) failed. The caller presets
** `version` (1) and `size` (at least 36, the nine leading words; 72 with the four texts) and reads
** the record after the failing step, before it resets or finalises the statement. The texts belong
** to the engine and stay valid until then.
*/
typedef struct sqlite3_vaskmere_sync_error {
  uint32_t version;
  uint32_t size;
  uint32_t category;    /* 0 none, 1 transport, 2 http, 3 protocolError, 4 remote, 5 headerProvider */
  uint32_t operation;   /* 0 none, 1 fetch, 2 push, 3 pull, 4 clone, 5 remoteHead */
  uint32_t phase;       /* 0 none, 1 open, 2 transfer, 3 refs, 4 commit, 5 apply */
  uint32_t publication; /* 0 notApplicable, 1 notPublished, 2 unknownOutcome, 3 confirmed, 4 partial */
  int32_t sqlite_code;
  int32_t http_status;         /* 0 without a response */
  int32_t retry_after_seconds; /* -1 without a Retry-After */
  const char* message;         /* never null in a published record */
  const char* request_id;      /* null, or "id-" and 40 hexadecimal digits */
  const char* intended_commit; /* null, or the commit a push meant to publish */
  const char* remote_branch;   /* null, or the branch a push targeted */
} sqlite3_vaskmere_sync_error;

/*
** Copies the failure the statement's procedure recorded. SQLITE_MISUSE for a null argument or a
** `size` below 36, SQLITE_NOTFOUND when the statement has none, else SQLITE_OK; at most `size` bytes
** are written and `size` keeps the caller's value.
*/
int sqlite3_vaskmere_sync_error_get(sqlite3_stmt* statement, sqlite3_vaskmere_sync_error* error);

/* The request a header provider is asked about: method "GET", "POST" or "PUT" and the full URL. */
typedef struct sqlite3_vaskmere_http_request {
  uint32_t version; /* 1 */
  uint32_t size;    /* 24 */
  const char* method;
  const char* url;
} sqlite3_vaskmere_http_request;

/* The headers of the request being prepared; filled only through sqlite3_vaskmere_http_header_set. */
typedef struct sqlite3_vaskmere_http_headers sqlite3_vaskmere_http_headers;

/* Failures of the header interface: SQLITE_ABORT extended by 100 to 103. */
#define VASKMERE_HTTP_HEADER_PROVIDER_FAILED (SQLITE_ABORT | (100 << 8))
#define VASKMERE_HTTP_HEADER_INVALID (SQLITE_ABORT | (101 << 8))
#define VASKMERE_HTTP_HEADER_RESERVED (SQLITE_ABORT | (102 << 8))
#define VASKMERE_HTTP_HEADER_LIMIT (SQLITE_ABORT | (103 << 8))

/*
** Adds a header, or replaces the value of the one of the same name (compared without case). A
** failure stays with the list: later calls return it and the request fails with it.
*/
int sqlite3_vaskmere_http_header_set(sqlite3_vaskmere_http_headers* headers, const char* name, const char* value);

/* Called once per HTTP request, before it connects; non-zero fails the request. */
typedef int (*sqlite3_vaskmere_http_header_provider)(void* context, const sqlite3_vaskmere_http_request* request,
                                                     sqlite3_vaskmere_http_headers* headers);

/*
** Installs the process's one header provider. SQLITE_MISUSE for a null provider, when one is
** installed already, or once the engine has prepared an HTTP request.
*/
int sqlite3_vaskmere_http_header_provider_register(sqlite3_vaskmere_http_header_provider provider, void* context);

/*
** A branch's head on an HTTP(S) remote, read without a database. The caller presets `size` (at
** least 176); on failure `error` says why (its request id text lives in `request_id`).
*/
typedef struct sqlite3_vaskmere_remote_head_result {
  uint32_t size;
  uint32_t found;         /* 1 when the branch exists with a commit */
  char commit_hash[41];   /* 40 lower-case hexadecimal digits, empty when not found */
  sqlite3_vaskmere_sync_error error;
  char request_id[44];
} sqlite3_vaskmere_remote_head_result;

/* SQLITE_OK (also for a missing branch), SQLITE_MISUSE, or the failure described in `error`. */
int sqlite3_vaskmere_remote_head(const char* url, const char* branch, int timeout_ms,
                                 sqlite3_vaskmere_remote_head_result* result);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(sqlite3_vaskmere_remote_head_result) == 176, "the remote-head record is 176 bytes");
static_assert(offsetof(sqlite3_vaskmere_sync_error, retry_after_seconds) + 4 == 36, "the record's words end at 36");
static_assert(sizeof(sqlite3_vaskmere_sync_error) == 72, "the whole record is 72 bytes");
static_assert(sizeof(sqlite3_vaskmere_http_request) == 24, "the request record is 24 bytes");
#else
_Static_assert(sizeof(sqlite3_vaskmere_remote_head_result) == 176, "the remote-head record is 176 bytes");
_Static_assert(offsetof(sqlite3_vaskmere_sync_error, retry_after_seconds) + 4 == 36, "the record's words end at 36");
_Static_assert(sizeof(sqlite3_vaskmere_sync_error) == 72, "the whole record is 72 bytes");
_Static_assert(sizeof(sqlite3_vaskmere_http_request) == 24, "the request record is 24 bytes");
#endif

#endif /* VASKMERE_H */
