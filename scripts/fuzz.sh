#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang 16, libc++, ASan + UBSan) into
# build/fuzz and runs each fuzz/<name>_fuzz.cpp for the given number of
# seconds (default 10), as many at once as the process has CPUs.
#
# A harness may name extra libFuzzer flags, one per line, in
# fuzz/<name>.flags (a slow harness can turn off the entropic scheduler).
#
# New inputs go to a scratch folder; the committed corpus fuzz/corpus/<name>/
# is only read as a seed. Crash reproducers land in build/fuzz/artifacts/.
# A crash, a timeout or any other non-zero exit fails the harness. The last
# line is "fuzz: N passed, M failed" (scripts/test.sh adds it to its total).
#
# usage: scripts/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-10}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [seconds]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

mapfile -t harnesses < <(find "$root/fuzz" -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' |
  sed 's/_fuzz\.cpp$//' | sort)
if ((${#harnesses[@]} == 0)); then
  echo "fuzz: no harnesses in fuzz/"
  echo "fuzz: 0 passed, 0 failed"
  exit 0
fi

# Warnings are errors in the GCC builds of scripts/test.sh; here clang only
# shows them, so that a clang-only warning does not stop the fuzzing.
configured=1
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DULNO_FUZZ=ON -DULNO_WERROR=OFF -DULNO_SANITIZE= || configured=0
if ((configured)); then
  # Keep going past a harness that does not build, so the others still run.
  # One job per CPU, so that each of the engine's large layer units keeps a core.
  cmake --build "$build" -j "$(nproc)" -- -k 0 || true
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Runs one harness; its exit status goes to build/fuzz/<name>.rc.
run_harness() {
  local name="$1" exe="$build/fuzz/${name}_fuzz"
  local scratch="$build/scratch/$name" artifacts="$build/artifacts/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  local seeds=() flags=()
  [[ -d "$root/fuzz/corpus/$name" ]] && seeds=("$root/fuzz/corpus/$name/")
  [[ -f "$root/fuzz/$name.flags" ]] && mapfile -t flags < <(grep -v '^\s*$' "$root/fuzz/$name.flags")
  local rc=0
  timeout --kill-after=10 $((seconds + 120)) "$exe" -max_total_time="$seconds" \
    -print_final_stats=0 -timeout=60 -artifact_prefix="$artifacts/" "${flags[@]}" \
    "$scratch/" "${seeds[@]}" >"$build/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$build/$name.rc"
}

# The harnesses run side by side, one per CPU this process may use, each for
# the full time; the report keeps their sorted order.
jobs_max="$(nproc)"
for name in "${harnesses[@]}"; do
  rm -f "$build/$name.rc"
  if ((!configured)) || [[ ! -x "$build/fuzz/${name}_fuzz" ]]; then
    continue
  fi
  while (($(jobs -rp | wc -l) >= jobs_max)); do
    wait -n || true
  done
  echo "fuzz: running $name for ${seconds}s"
  run_harness "$name" &
done
wait || true

passed=0
failed=0
report=()
for name in "${harnesses[@]}"; do
  if [[ ! -f "$build/$name.rc" ]]; then
    report+=("FAILED  $name (did not build)")
    failed=$((failed + 1))
    continue
  fi
  rc="$(cat "$build/$name.rc")"
  if ((rc == 0)); then
    report+=("ok      $name")
    passed=$((passed + 1))
  else
    tail -n 40 "$build/$name.log"
    report+=("FAILED  $name (exit $rc, log build/fuzz/$name.log)")
    failed=$((failed + 1))
  fi
done

printf '%s\n' "${report[@]}"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
