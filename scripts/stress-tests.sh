#!/usr/bin/env bash
# Runs the native test suites of an existing build again and again under CPU load, to find tests
# that pass only with luck. Builds nothing: give a configured and built folder (default
# build/test, with --asan build/asan).
#
#   scripts/stress-tests.sh [--asan] [--rounds N] [--jobs J] [--load L] [--filter REGEX] [BUILD_DIR]
#
# Every round runs all CTest tests of the folder (J at a time, default the number of cores) in a
# network namespace of its own with only loopback up (the tests use loopback only, so they never
# meet another program's ports), while L busy processes (default the number of cores) keep every
# core loaded. The output of each failed test is printed and kept in a log folder; the last line
# is "N rounds, M failures". Exits 1 when anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

asan=0
rounds=20
jobs=$(nproc)
load=$(nproc)
filter=
build=
while [ $# -gt 0 ]; do
  case $1 in
    --asan) asan=1 ;;
    --rounds) rounds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --load) load=$2; shift ;;
    --filter) filter=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  if [ "$asan" = 1 ]; then build="$root/build/asan"; else build="$root/build/test"; fi
fi
build=$(cd "$build" && pwd)
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "$build holds no configured build (see scripts/test.sh)" >&2
  exit 2
fi

# Into a network namespace of its own first (as root: unshare -n; otherwise mapped to root in a
# new user namespace), then bring loopback up there.
if [ -z "${ORVANE_STRESS_NETNS:-}" ]; then
  args=("$0")
  [ "$asan" = 1 ] && args+=(--asan)
  args+=(--rounds "$rounds" --jobs "$jobs" --load "$load")
  [ -n "$filter" ] && args+=(--filter "$filter")
  args+=("$build")
  unshare_args=(-n)
  [ "$(id -u)" = 0 ] || unshare_args=(-r -n)
  ORVANE_STRESS_NETNS=1 exec unshare "${unshare_args[@]}" bash "${args[@]}"
fi
ip link set lo up

if [ "$asan" = 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

logs="$build/stress-logs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"

busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# Each busy process also ends by itself once this script is gone, however it ended.
for ((i = 0; i < load; i++)); do
  bash -c 'while [ -e "/proc/$1" ]; do for ((n = 0; n < 20000; n++)); do :; done; done' busy $$ &
  busy+=("$!")
done
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

filter_args=()
[ -n "$filter" ] && filter_args=(-R "$filter")
echo "stress: $rounds rounds of $(basename "$build") ($jobs tests at a time, $load busy processes), logs in $logs"

failures=0
failed_rounds=0
start_all=$(now_ms)
for ((round = 1; round <= rounds; round++)); do
  out="$logs/round-$round.log"
  started=$(now_ms)
  set +e
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error "${filter_args[@]}" >"$out" 2>&1
  rc=$?
  set -e
  took=$(seconds $(($(now_ms) - started)))
  if [ "$rc" = 0 ]; then
    rm -f "$out"
    printf 'round %d/%d: ok (%s s)\n' "$round" "$rounds" "$took"
    continue
  fi
  failed_rounds=$((failed_rounds + 1))
  # ctest lists the failed tests at its end: "  12 - core/service (Failed)".
  failed=$(sed -n '/The following tests FAILED:/,$p' "$out" | grep -E '^[[:space:]]+[0-9]+ - ' || true)
  count=$(printf '%s' "$failed" | grep -c . || true)
  [ "$count" -gt 0 ] || count=1  # ctest itself failed
  failures=$((failures + count))
  printf 'round %d/%d: %d failed (%s s), log %s\n%s\n' "$round" "$rounds" "$count" "$took" "$out" "$failed"
  cat "$out" 2>/dev/null || echo "(the output of round $round could not be kept in $out)"
done
total=$(($(now_ms) - start_all))
echo "$(seconds $((total / rounds))) s per round on average, $failed_rounds rounds with failures"
[ "$failures" = 0 ] && rmdir "$logs" 2>/dev/null || true
echo "$rounds rounds, $failures failures"
[ "$failures" = 0 ]
