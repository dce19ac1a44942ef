#!/usr/bin/env bash
# The full check, and the README's test command.
#
#  1. installs the Debian packages the build needs when any is missing;
#  2. Release build, warnings as errors, into build/release, then ctest; the
#     program is optimised at -O3, as a plain Release configure is, so that
#     warnings GCC raises only at -O3 stop it too. The code that only checks
#     or measures it (tests, test support, benchmarks) is built at -O1
#     there: it is most of the compile time and runs fast enough. The
#     invariant checks (ULNO_ASSERT) do not depend on NDEBUG: they are
#     compiled into every build;
#  3. AddressSanitizer + UndefinedBehaviorSanitizer build into build/asan,
#     then ctest again;
#  4. scripts/fuzz.sh 10 (every libFuzzer harness for 10 seconds).
#
# Every stage runs even when an earlier one failed, so the total is complete.
# The very last line is "N passed, M failed" over both ctest runs and the
# fuzz harnesses (a stage that fails to build counts as one failure); the
# exit status is non-zero when anything failed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# shellcheck source=lib/packages.sh
source "$root/scripts/lib/packages.sh"

# Without the packages nothing can run: one failure in total.
install_packages() {
  ulno_install_packages test.sh "${ulno_test_packages[@]}" || {
    echo "0 passed, 1 failed"
    exit 1
  }
}

passed=0
failed=0
summary=()
stage_start=0

begin() {
  stage_start=$SECONDS
  echo
  echo "==== test.sh: $1"
}
end() {
  summary+=("$(printf '%-16s %4ss  %s' "$1" $((SECONDS - stage_start)) "$2")")
}

# Configures and builds one tree; a failure counts once and the caller still
# runs ctest, which reports the tests of targets that did not build.
build_tree() {
  local dir="$1"
  shift
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ "$@"; then
    failed=$((failed + 1))
    return 1
  fi
  # One job per CPU, not ninja's CPUs + 2: the engine and its tests compile
  # as a few large units, and on two cores each of those should keep a core
  # to itself rather than share one and finish last.
  if ! cmake --build "$dir" -j "$(nproc)" -- -k 0; then
    failed=$((failed + 1))
    return 1
  fi
}

# Runs ctest in one tree and adds its counts from the line
# "NN% tests passed, M tests failed out of T".
run_ctest() {
  local dir="$1" log="$1/ctest.log"
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure 2>&1 | tee "$log" || true
  local line
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [[ -z "$line" ]]; then
    if grep -q 'No tests were found' "$log"; then
      ctest_result="no tests"
      return
    fi
    failed=$((failed + 1))
    ctest_result="ctest gave no result"
    return
  fi
  local f t
  f="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  t="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
  passed=$((passed + t - f))
  failed=$((failed + f))
  ctest_result="$((t - f)) passed, $f failed"
}

begin "packages"
install_packages
end packages "ok"

begin "release build + ctest"
build_note=""
build_tree build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" \
  -DULNO_CHECK_CXX_FLAGS=-O1 -DULNO_WERROR=ON -DULNO_BUILD_TESTS=ON -DULNO_BUILD_BENCH=ON \
  -DULNO_FUZZ=OFF -DULNO_SANITIZE= || build_note="build FAILED; "
run_ctest build/release
end release "$build_note$ctest_result"

begin "address,undefined sanitizer build + ctest"
build_note=""
# -g1: line tables only, enough for the sanitizers' stack traces, and about a
# third less compile time than full debug info. The tests and their support
# code (not the program they test) leave out the checks of locals used after
# their scope: a unit of many tests spends a third of its compile time on
# them, and the program keeps them.
build_tree build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DULNO_SANITIZE=address,undefined \
  -DULNO_CHECK_CXX_FLAGS=-fno-sanitize-address-use-after-scope \
  -DULNO_WERROR=ON -DULNO_BUILD_TESTS=ON -DULNO_BUILD_BENCH=OFF -DULNO_FUZZ=OFF ||
  build_note="build FAILED; "
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest build/asan
end asan "$build_note$ctest_result"

begin "fuzz (10 s per harness)"
fuzz_log="build/fuzz.log"
mkdir -p build
"$root/scripts/fuzz.sh" 10 2>&1 | tee "$fuzz_log" || true
fuzz_line="$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$fuzz_log" | tail -n 1 || true)"
if [[ -n "$fuzz_line" ]]; then
  read -r fp ff < <(sed -E 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$fuzz_line")
  passed=$((passed + fp))
  failed=$((failed + ff))
  end fuzz "$fp passed, $ff failed"
else
  failed=$((failed + 1))
  end fuzz "fuzz.sh gave no result"
fi

echo
echo "==== test.sh: summary"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
((failed == 0))
