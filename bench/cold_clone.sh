#!/usr/bin/env bash
# What a user meets when a fresh process clones a library: vask_clone into a new file over a file
# URL and over loopback HTTPS (the remote test server runs in a process of its own), each against a
# plain copy of the same library file with fsync (read, written in 1 MB pieces, synced), on two
# libraries: 10,000 notes of 2 KB and about 100 MB of notes of 1 KB, their bodies random; and the
# vask_fetch of one new note into a clone of the library over a file URL, on a connection opened
# before it as the application's library is, against the file clone. Each run starts a fresh process
# for the copy, the file clone, the HTTPS clone and the fetch in turn, so that the machine's load
# spreads evenly. Prints the median time of each, the clones' speed as a share of the copy's (goals:
# 70% over file URLs, 50% over HTTPS) and the fetch's time as a share of the file clone's (goal: at
# most 2%). Each clone runs a second time with fsync and fdatasync made no-ops (the preloaded
# bench_without_syncs), to tell what the syncs cost from what the clone's own work does.
#   bench/cold_clone.sh <build dir> [runs]
# The libraries are built once under $TMPDIR (kept between invocations; remove cold_clone_* to
# rebuild them).
set -euo pipefail
build="${1:?usage: $0 <build dir> [runs]}"
runs="${2:-7}"
driver="$build/bench/cold_clone_driver"
[ -x "$driver" ] || { echo "no $driver: build target cold_clone_driver first" >&2; exit 1; }
no_syncs="$build/bench/libbench_without_syncs.so"
[ -f "$no_syncs" ] || { echo "no $no_syncs: build target bench_without_syncs first" >&2; exit 1; }
dir="${TMPDIR:-/tmp}"
declare -A library=([notes]="$dir/cold_clone_notes.db" [100MB]="$dir/cold_clone_100mb.db")
declare -A shape=([notes]="10000 2048" [100MB]="102400 1024")
target="$dir/cold_clone_target.db"
# The fetch's remote: a copy of the library that gains one note before each fetch.
fetch_source="$dir/cold_clone_fetch_source.db"
fetched="$dir/cold_clone_fetched.db"

. "$(dirname "$0")/cold_common.sh"

printf '%-6s %12s %14s %10s %16s %10s %14s %10s %18s %10s %18s %10s\n' library 'copy ms' 'file clone ms' \
  'of copy' 'https clone ms' 'of copy' 'fetch ms' 'of clone' 'file, no syncs ms' 'of copy' 'https, no syncs ms' \
  'of copy'
for name in notes 100MB; do
  path="${library[$name]}"
  # shellcheck disable=SC2086
  [ -s "$path" ] || "$driver" build "$path" ${shape[$name]}
  ca=$(mktemp)
  coproc server { "$driver" serve "$path" "$ca"; }
  read -r url <&"${server[0]}"
  remove_database "$fetch_source"
  "$driver" copy "$path" "$fetch_source" > /dev/null
  declare -A times=([copy]="" [file]="" [https]="" [fetch]="" [file_ns]="" [https_ns]="")
  for ((r = 0; r < runs; r++)); do
    for step in copy file https fetch file_ns https_ns; do
      remove_database "$target"
      case "$step" in
        copy) micros=$("$driver" copy "$path" "$target") ;;
        file) micros=$("$driver" clone "file://$path" "$target") ;;
        https) micros=$(VASKMERE_CA_FILE="$ca" "$driver" clone "$url" "$target") ;;
        fetch)
          remove_database "$fetched"
          "$driver" clone "file://$fetch_source" "$fetched" > /dev/null
          "$driver" add-row "$fetch_source"
          micros=$("$driver" fetch "$fetched")
          ;;
        file_ns) micros=$(LD_PRELOAD="$no_syncs" "$driver" clone "file://$path" "$target") ;;
        https_ns) micros=$(LD_PRELOAD="$no_syncs" VASKMERE_CA_FILE="$ca" "$driver" clone "$url" "$target") ;;
      esac
      times[$step]+="$micros"$'\n'
    done
  done
  exec {server[1]}>&-
  wait "$server_PID" || true
  rm -f "$ca"
  copy=$(printf '%s' "${times[copy]}" | median)
  file=$(printf '%s' "${times[file]}" | median)
  https=$(printf '%s' "${times[https]}" | median)
  fetch=$(printf '%s' "${times[fetch]}" | median)
  file_ns=$(printf '%s' "${times[file_ns]}" | median)
  https_ns=$(printf '%s' "${times[https_ns]}" | median)
  awk -v n="$name" -v c="$copy" -v f="$file" -v h="$https" -v g="$fetch" -v fn="$file_ns" -v hn="$https_ns" \
    'BEGIN { printf "%-6s %12.1f %14.1f %9.1f%% %16.1f %9.1f%% %14.1f %9.1f%% %18.1f %9.1f%% %18.1f %9.1f%%\n", n, c / 1000, f / 1000, 100 * c / f, h / 1000, 100 * c / h, g / 1000, 100 * g / f, fn / 1000, 100 * c / fn, hn / 1000, 100 * c / hn }'
done
remove_database "$target"
remove_database "$fetched"
remove_database "$fetch_source"
