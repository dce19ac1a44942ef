#!/usr/bin/env bash
# Builds the benchmarks as a plain Release build (-O2, NDEBUG) into
# build/bench, runs them, and ends with one table: each aim of the programs
# that ran, the figure measured for it and the aim beside it. Every program
# prints its own ratio lines against a baseline measured in the same run;
# the table picks them out of its output.
#
# usage: scripts/bench.sh [--full] [benchmark arguments...]
#
#   By default the quick set runs: the programs listed in `quick` below, each
#   with the arguments written there, which keep it short (about 5 minutes
#   on 2 cores, after a build of about 4 from scratch). --full runs every
#   bench/<name>_bench program whole, with no filter (about half an hour on
#   2 cores, a third of it the note roads benchmark's notes of up to 16 MiB;
#   the export benchmark syncs the disk, so a busy disk slows it most; and
#   about 10 minutes more of hostile notes, each run up to 3 GiB). Further
#   arguments go to every program after the quick set's own,
#   so they win, e.g. --benchmark_min_time=0.5.
#
# Each program runs with TMPDIR set to a fresh folder of this run, removed
# when the script ends however it ends (Ctrl-C or SIGTERM included: the
# running program is stopped first), so no scratch vault or staging folder
# outlives it. Everything printed also goes to build/bench/bench.log. No
# colour codes: the output is always captured for the table.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"

# ---- the quick set ------------------------------------------------------------
# One line per program: its name, then the Google Benchmark arguments that
# keep it short (no blank inside an argument). A program not listed here runs
# only with --full. To add a benchmark to the quick set, add its line here
# and its aims to `aims` below.
quick=(
  "opener_bench --benchmark_filter=BM_Paired"
  "kdf_bench"
  "change_chunk_bench --benchmark_filter=BM_Paired"
  "chunk_parse_bench --benchmark_filter=BM_Paired"
  "inflate_bench --benchmark_filter=BM_Paired"
  "rle_bench --benchmark_filter=BM_Scan_.*/(10000|1000000)$|BM_Load_.*/1000000$"
  "column_splice_bench --benchmark_filter=(BM_InsertMiddle|BM_VectorInsertMiddle)/1000000"
  "op_set_load_bench --benchmark_filter=BM_Paired"
  "reconstruct_bench"
  "document_read_bench --benchmark_filter=BM_ReadVsHashing/(typing/100000/|words|actors|two_writers|writing/100000/)"
  "load_changes_bench --benchmark_filter=BM_Load/chunks"
  "note_binary_bench"
  "export_bench --benchmark_filter=BM_Export --export_runs=3"
  "note_roads_bench --quick"
  "hostile_notes_bench --quick"
  "small_notes_bench --benchmark_filter=colliding --runs=3"
)

# ---- the aims -------------------------------------------------------------------
# One `aim` line per aim: the program; an extended regular expression that
# picks the aim's line(s) from the program's output; the text after which
# the figure stands on such a line (the first number after it); the aim,
# "<= X" or "< X"; and, when the line's label does not say it, what the
# figure is. A figure of 0 means that its benchmark did not run.
aims=()
aim() { aims+=("$1" "$2" "$3" "$4" "${5:-}"); }
aim opener_bench '^opener ratio (64 KiB|4 MiB): ' ': ' '<= 1.15'
aim kdf_bench '^kdf ratio 1-lane' ': ' '<= 1.05'
aim kdf_bench '^kdf ratio 4-lane ours\(child\)' ': ' '<= 1.05'
aim change_chunk_bench '^change parse\+hash ratio: ' ': ' '<= 1.3'
aim chunk_parse_bench '^chunk parse ratio: ' ': ' '<= 1.3'
aim inflate_bench '^inflate ratio ' ': ' '<= 1.1'
aim rle_bench '^rle scan ratio ' ': ' '<= 3'
aim rle_bench '^rle memory bytes-per-encoded-byte ' ': ' '< 2'
aim column_splice_bench '^middle insert at 1e6, column / std::vector::insert: ' 'insert: ' '< 1'
aim op_set_load_bench '^op set load n=' 'ratio ' '< 3' 'ours / columns alone'
aim reconstruct_bench '^reconstruct ' 'ratio ' '<= 3' 'to the hash floor'
aim document_read_bench '^read (typing|words|actors|two_writers|writing)[^ ]*: ' 'ratio ' '<= 3' \
  'to the hash floor'
aim document_read_bench '^read (typing|words|actors|two_writers|writing)[^ ]*: ' 'peak ' '<= 40' \
  'peak bytes per saved byte'
aim load_changes_bench '^load chunks: ' 'ratio ' '<= 3' 'to one document chunk'
aim note_binary_bench '^note through the binary: ' 'ratio ' '<= 1.3' 'CRDT cost / in-process load'
aim export_bench '^export ratio 10000 notes ' ': ' '<= 1.5'
aim export_bench '^export scaling per-note ' ': ' '<= 1.2'
aim export_bench '^export 1000 notes protocol 0.2/0.1: ' ': ' '<= 1.5'
aim note_roads_bench '^road [a-z]+ [^:]+: peak ' 'peak ' '<= 64' 'peak bytes per saved byte'
aim note_roads_bench '^road (changes|bundle) (two_writers|writing/100000): peak ' 'ms, ' '<= 3' \
  'load time to the document road'
aim small_notes_bench '^colliding titles ' 'variants/identical ' '<= 2' \
  'case-variant titles / identical titles'

# ---- arguments ----------------------------------------------------------------------

full=0
if [[ "${1:-}" == "--full" ]]; then
  full=1
  shift
fi

mapfile -t all < <(find "$root/bench" -maxdepth 1 -name '*_bench.cpp' -printf '%f\n' |
  sed 's/\.cpp$//' | sort)
if ((${#all[@]} == 0)); then
  echo "bench: no benchmarks in bench/"
  exit 0
fi
runs=()
if ((full)); then
  runs=("${all[@]}")
else
  for entry in "${quick[@]}"; do
    read -r name _ <<<"$entry"
    if [[ ! -f "$root/bench/$name.cpp" ]]; then
      echo "bench: the quick set names $name, which bench/ does not hold" >&2
      exit 2
    fi
    runs+=("$entry")
  done
fi

# ---- scratch folder and stops ---------------------------------------------------------

scratch="$(mktemp -d "${TMPDIR:-/tmp}/ulno-bench-XXXXXX")"
child=""
# Stops the running program with everything it started (it leads its own
# process group), then removes the scratch folder; a program's helper may
# still be writing into it for a moment, so the removal is tried again.
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if [[ -n "$child" ]]; then
    kill -TERM -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.5
  done
}
trap cleanup EXIT
# shellcheck disable=SC2317  # called by the traps below
stopped() {
  echo "bench: stopped; removing $scratch" >&2
  exit "$1"
}
trap 'stopped 130' INT
trap 'stopped 143' TERM
trap 'stopped 129' HUP
export TMPDIR="$scratch"

# ---- build ----------------------------------------------------------------------------

started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DULNO_WERROR=ON -DULNO_BUILD_TESTS=ON -DULNO_BUILD_BENCH=ON -DULNO_FUZZ=OFF -DULNO_SANITIZE=
targets=()
for entry in "${runs[@]}"; do
  read -r name _ <<<"$entry"
  targets+=("$name")
done
# Only the benchmark programs (and what they link), not the tests.
cmake --build "$build" --target "${targets[@]}"
built=$((SECONDS - started))

# ---- run --------------------------------------------------------------------------------

log="$build/bench.log"
: >"$log"
outputs="$scratch/outputs"
mkdir -p "$outputs"
status=0
started=$SECONDS
# Each program runs as a background job, which job control gives a process
# group of its own (stopped whole by cleanup), and is waited for, so that a
# signal to this script is handled at once rather than when the program ends.
set -m
for entry in "${runs[@]}"; do
  read -r -a words <<<"$entry"
  name="${words[0]}"
  printf '\n==== bench: %s\n' "${words[*]}" | tee -a "$log"
  exec 3> >(tee -a "$log" "$outputs/$name")
  shown=$!
  began=$SECONDS
  "$build/bench/$name" --benchmark_color=false "${words[@]:1}" "$@" >&3 2>&1 &
  child=$!
  exec 3>&-
  if ! wait "$child"; then
    status=1
    echo "bench: $name failed" | tee -a "$log"
  fi
  child=""
  wait "$shown" || true
  echo "---- bench: $name took $((SECONDS - began)) s" | tee -a "$log"
done
set +m
ran=$((SECONDS - started))

# ---- the aims table ---------------------------------------------------------------------

{
  printf '\n==== bench: aims (%s set; build %d s, run %d s)\n' \
    "$([[ $full == 1 ]] && echo full || echo quick)" "$built" "$ran"
  printf '%-58s %9s  %-8s %s\n' "figure" "measured" "aim" ""
  for ((i = 0; i < ${#aims[@]}; i += 5)); do
    program="${aims[i]}" pattern="${aims[i + 1]}" key="${aims[i + 2]}"
    goal="${aims[i + 3]}" what="${aims[i + 4]}"
    [[ -f "$outputs/$program" ]] || continue
    matched=0
    while IFS= read -r line; do
      matched=1
      awk -v line="$line" -v key="$key" -v aim="$goal" -v what="$what" 'BEGIN {
        label = line
        sub(/: .*/, "", label)
        if (what != "") label = label ", " what
        rest = substr(line, index(line, key) + length(key))
        figure = ""
        if (match(rest, /[0-9]+(\.[0-9]+)?/)) figure = substr(rest, RSTART, RLENGTH)
        split(aim, a, " ")
        if (figure == "" || figure + 0 == 0) verdict = "not measured"
        else if (a[1] == "<=") verdict = (figure + 0 <= a[2] + 0) ? "met" : "MISSED"
        else verdict = (figure + 0 < a[2] + 0) ? "met" : "MISSED"
        printf "%-58s %9s  %-8s %s\n", label, figure, aim, verdict
      }'
    done < <(grep -E -- "$pattern" "$outputs/$program" || true)
    if ((matched == 0)); then
      printf '%-58s %9s  %-8s %s\n' "$program: ${pattern#^}" "-" "$goal" "no figure printed"
    fi
  done
  if ((!full)); then
    left=()
    for name in "${all[@]}"; do
      [[ " ${targets[*]} " == *" $name "* ]] || left+=("$name")
    done
    echo "(the quick set; scripts/bench.sh --full runs every program whole, also: ${left[*]})"
  fi
} | tee -a "$log"
exit "$status"
