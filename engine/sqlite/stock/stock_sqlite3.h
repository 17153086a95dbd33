/*
** The unpatched reference SQLite, for benchmarks and parity tests. Every public name carries the
** prefix stock_ (stock_sqlite3_open, stock_sqlite3_exec, ...). Include this header instead of
** sqlite3.h, never beside it, in the one file that talks to the reference.
*/
#ifndef STOCK_SQLITE3_H
#define STOCK_SQLITE3_H
#include "stock_sqlite3_names.h"
#include "sqlite3.h"
#endif
