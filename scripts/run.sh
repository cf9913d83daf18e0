#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it on its defaults.
# Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target orvane-pc
exec "$build/src/app/orvane-pc" "$@"
