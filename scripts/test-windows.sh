#!/usr/bin/env bash
# Cross-builds the whole tree for Windows (mingw-w64, tests included) in build/windows and runs
# the Windows test executables through CTest under Wine, headless in Xvfb. Fails when the build
# or any test fails. The Wine prefix is the project's own (build/wine-prefix).
# With --build-only it stops after the build (the program is build/windows/src/app/orvane-pc.exe).
#   ORVANE_JOBS        parallel build and test jobs (default: nproc)
#   ORVANE_WIN_CONFIG  CMake build type of the Windows build (default: Debug, here without debug
#                      information: it makes linking with mingw's ld about a third slower)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ORVANE_JOBS:-$(nproc)}
build="$root/build/windows"

export WINEPREFIX="$root/build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No crash dialog (it would hang the run); no prompts to install Mono or Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

step() { printf '\n==== %s\n' "$*"; }

# Inside xvfb-run: prepare the prefix, warm the wineserver, run the tests.
if [ "${1:-}" = "--in-display" ]; then
  # Wine's helpers must not inherit ctest's pipes (ctest would wait for them to close).
  quiet() { "$@" </dev/null >/dev/null 2>&1; }
  stamp="$WINEPREFIX/.orvane-prefix"
  want="$(wine --version 2>/dev/null) win10 Managed=N MouseSpeed=0"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    step "Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    quiet wineboot -i
    quiet wine winecfg -v win10
    # Without a window manager every hide/destroy of a managed window waits 2 s.
    quiet wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
    # No pointer acceleration: a relative SendInput move then lands exactly (the input tests).
    quiet wine reg add 'HKCU\Control Panel\Mouse' /v MouseSpeed /t REG_SZ /d 0 /f
    quiet wineserver -w
    printf '%s' "$want" >"$stamp"
  fi
  quiet wineserver -p
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  quiet wine wineboot

  step "orvane-pc.exe is a GUI program with its manifest"
  exe="$build/src/app/orvane-pc.exe"
  # grep reads to the end: with -q it would stop early and pipefail would see objdump's SIGPIPE.
  if ! x86_64-w64-mingw32-objdump -p "$exe" | grep 'Subsystem.*(Windows GUI)' >/dev/null; then
    echo "orvane-pc.exe is not a GUI-subsystem program"; exit 1
  fi
  if ! grep -q 'requestedExecutionLevel level="asInvoker"' "$exe"; then
    echo "orvane-pc.exe carries no application manifest"; exit 1
  fi
  for f in THIRD-PARTY-NOTICES.txt; do
    [ -f "$build/src/app/$f" ] || { echo "$f is not beside orvane-pc.exe"; exit 1; }
  done
  # Starting, the second start, a phone, Quit and the exit codes: the app/gui test runs the program.

  step "Windows tests under Wine"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
  exit 0
fi

"$root/scripts/setup.sh"
step "Windows dependencies"
deps=$("$root/scripts/build-win-deps.sh" | tail -n 1)

step "Windows build"
# Results cached by an earlier configure point into the old prefix: start afresh after a change.
if [ -f "$build/CMakeCache.txt" ] &&
   [ "$(sed -n 's/^ORVANE_WIN_DEPS_CONFIGURED:INTERNAL=//p' "$build/CMakeCache.txt")" != "$deps" ]; then
  rm -rf "$build"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DORVANE_WIN_DEPS="$deps" -DCMAKE_BUILD_TYPE="${ORVANE_WIN_CONFIG:-Debug}" \
  -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DORVANE_TESTS=ON -DORVANE_BENCH=OFF -DORVANE_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
[ "${1:-}" = "--build-only" ] && exit 0

exec xvfb-run -a -s "-screen 0 1280x800x24" "$root/scripts/test-windows.sh" --in-display
