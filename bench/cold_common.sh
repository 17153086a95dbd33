# Helpers the fresh-process benchmark scripts share; sourced, not run.

# Removes a database file with everything SQLite or the engine keeps beside it.
remove_database() { rm -f "$1" "$1-journal" "$1-wal" "$1-shm" "$(dirname "$1")/.$(basename "$1")-lock"; }

# The median of the numbers on standard input, one per line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
