#!/usr/bin/env bash
# ThreadSanitizer over the engine's threaded code: the change collector
# (whose helper threads draft change chunks while the calling thread seals
# them), the load roads that page memory in on a thread of their own, and
# the change graph's clocks cached beside a document load.
#
# Builds tests_ambrel with -fsanitize=thread into build/tsan and runs the
# suites that reach those threads. Not part of scripts/test.sh: it is a
# developer's check, run after touching the collector or the load.
#
# The collector starts one helper per processor of the affinity mask beyond
# the first (at most five), and only for histories of 8,192 changes or more;
# the long histories of these suites are past that. Run it with at least
# three processors in the mask (e.g. `taskset -c 2-7 scripts/tsan.sh`), so
# that several helpers run at once.
#
# The first race reported stops the run (halt_on_error) with a non-zero exit.
# The acceptance tests run under it too, on the sanitized binary:
# `ninja -C build/tsan tests_acceptance ulno-decrypt`, then
# build/tsan/tests/tests_acceptance with the same TSAN_OPTIONS.
#
# usage: scripts/tsan.sh [gtest filter]     (default: the suites below;
#                                            '*' runs the whole of tests_ambrel)
#   JOBS=n   compile jobs (default: the processors of the affinity mask)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/tsan"

suites=(
  'ChangeCollector.*' 'ProgressiveEncoder.*' 'BuildChange.*' 'BatchEvents.*'
  'Reconstruct*.*' 'Load*.*' 'Read.*' 'EditingTraces.*' 'LocalCommit.*' 'Bundle*.*'
)
filter="${1:-$(
  IFS=:
  echo "${suites[*]}"
)}"

if (($(nproc) < 3)); then
  echo "tsan.sh: only $(nproc) processor(s) in the affinity mask: the collector runs" \
    "with fewer than two helper threads" >&2
fi

launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DULNO_SANITIZE=thread -DULNO_WERROR=OFF -DULNO_BUILD_TESTS=ON -DULNO_BUILD_BENCH=OFF \
  -DULNO_UNITY=OFF "${launcher[@]}"
ninja -C "$build" -j "${JOBS:-$(nproc)}" tests_ambrel

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
exec "$build/tests/tests_ambrel" --gtest_filter="$filter"
