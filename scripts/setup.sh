#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent and quiet when
# everything is present.
set -euo pipefail

packages=(
  # native build, tests, benchmarks
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev ca-certificates libturbojpeg0-dev libqrencode-dev libpng-dev libspdlog-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the view benchmark's yardstick (linked into that benchmark only)
  libyuv-dev
  # fuzzing
  clang-19 libclang-rt-19-dev
  # Windows target: cross compiler, dependency sources, Wine
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev wine wine64 xvfb xauth llvm-19
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
