#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the native tests plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer, a bounded fuzz run, and the Windows build
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

native() {  # <build dir> <extra cmake args...>
  local build=$1; shift
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

step "native tests"
native "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BENCH=ON

step "native tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  native "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF

step "fuzz"
"$root/scripts/fuzz.sh" "${ORVANE_FUZZ_SECONDS:-30}"

step "Windows build and tests under Wine"
"$root/scripts/test-windows.sh"

step "all tests passed"
