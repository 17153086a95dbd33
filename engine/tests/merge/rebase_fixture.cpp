/*
 * A single script builds two branches that diverge after base and touch different rows, so a
 * replay cannot conflict; its final checkout leaves feature current.
 */
#include "rebase_fixture.h"

const char* const kRebaseHistorySql =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); CREATE INDEX t_b ON t(b);"
    "INSERT INTO t VALUES(1, 'a1', 'b1'), (2, 'a2', 'b2'); SELECT vask_commit('-Am', 'base');"
    "SELECT vask_branch('feature');"
    "UPDATE t SET a = 'main' WHERE id = 1; SELECT vask_commit('-am', 'on main');"
    "SELECT vask_checkout('feature');"
    "INSERT INTO t VALUES(3, 'a3', 'z'); SELECT vask_commit('-am', 'm1');"
    "UPDATE t SET b = 'f2' WHERE id = 2; SELECT vask_commit('-am', 'm2');";
