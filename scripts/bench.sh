#!/usr/bin/env bash
# Builds the benchmarks as a plain Release build (-O2, NDEBUG) into
# build/bench and runs every bench/<name>_bench program in turn. Each program
# prints its own ratio lines against a baseline measured in the same run.
# Extra arguments go to every program, e.g. --benchmark_filter=open.
#
# usage: scripts/bench.sh [benchmark arguments...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"

mapfile -t benches < <(find "$root/bench" -maxdepth 1 -name '*_bench.cpp' -printf '%f\n' |
  sed 's/\.cpp$//' | sort)
if ((${#benches[@]} == 0)); then
  echo "bench: no benchmarks in bench/"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DULNO_WERROR=ON -DULNO_BUILD_TESTS=ON -DULNO_BUILD_BENCH=ON -DULNO_FUZZ=OFF -DULNO_SANITIZE=
# Only the benchmark programs (and what they link), not the tests.
cmake --build "$build" --target "${benches[@]}"

status=0
for name in "${benches[@]}"; do
  echo
  echo "==== bench: $name"
  "$build/bench/$name" "$@" || status=1
done
exit "$status"
