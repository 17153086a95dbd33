/*
** Vaskmere: SQLite with versioned storage.
**
** The engine is used through SQLite's own interface (sqlite3.h): a database file opened through
** this library is versioned, and its version control is reached with SQL. This header adds the
** engine's own entry points beside it.
*/
#ifndef VASKMERE_H
#define VASKMERE_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VASKMERE_H */
