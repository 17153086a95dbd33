/*
** The one C translation unit of SQLite inside the engine: SQLite's patched sources, then the
** engine's btree dispatchers, so that a stock cursor's calls reach SQLite's own routines within
** one unit and the compiler inlines them as it does in stock SQLite; and the engine's private
** in-memory file system, which reuses memdb.c's static memory-file operations.
*/
#include "vaskmere_sqlite3.c"
#include "btree/btree_dispatch.c"
#include "chunkstore/file/private_memdb_vfs.c"
