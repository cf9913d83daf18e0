#!/usr/bin/env bash
# Builds the Windows (x86_64 mingw-w64, static) libraries the cross-build links: OpenSSL 3,
# libjpeg-turbo with the TurboJPEG API, libpng (on Debian's mingw zlib), qrencode, GoogleTest/GMock
# and Google Benchmark (the Windows benchmarks). Sources are Debian's: the upstream tarballs of the
# source packages (checked by apt against the signed archive index) and /usr/src/googletest.
#
# The result goes to a cache folder outside the checkout, keyed by the source versions, the
# compiler and this script, so a second run only prints the path:
#   ${ORVANE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane-win-deps}/<key>
# Progress goes to stderr; the last line on stdout is the prefix. ORVANE_JOBS caps parallelism.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/toolchain-mingw64.cmake"
cache=${ORVANE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane-win-deps}
jobs=${ORVANE_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
sources=(openssl libjpeg-turbo libpng1.6 qrencode benchmark)

say() { printf 'win-deps: %s\n' "$*" >&2; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs deb-src entries: mirror the existing deb entries once.
have_deb_src() { apt-cache showsrc openssl 2>/dev/null | grep '^Package:' >/dev/null; }
ensure_deb_src() {
  if have_deb_src; then return; fi
  local list=/etc/apt/sources.list.d/orvane-deb-src.sources
  say "adding deb-src entries ($list) and updating the package index"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
  have_deb_src || { say "no deb-src entries available"; exit 1; }
}

ensure_deb_src
# The upstream tarballs apt would fetch, one "<file> SHA256:<hex>" line per source package.
uris=$(apt-get source --print-uris -qq "${sources[@]}" 2>/dev/null |
  awk '$2 ~ /\.orig\.tar\.[a-z0-9]+$/ && $4 ~ /^SHA256:/ { print $2, $4 }')
key_input=""
declare -A orig orig_sha
for s in "${sources[@]}"; do
  line=$(grep -m1 "^${s}_" <<<"$uris" || true)
  [ -n "$line" ] || { say "no upstream tarball known for source package $s"; exit 1; }
  orig[$s]=${line%% *}
  orig_sha[$s]=${line##*SHA256:}
  key_input+="$line"$'\n'
done
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
key_input+="googletest $gtest_version"$'\n'"zlib $zlib_version"$'\n'
key_input+="$($triple-g++-posix --version | head -1)"$'\n'
key_input+="$(sha256sum "$root/scripts/build-win-deps.sh" "$toolchain" | cut -d' ' -f1)"
version_of() { local f=${orig[$1]#*_}; echo "${f%.orig.tar.*}"; }
key="openssl-$(version_of openssl)_jpeg-$(version_of libjpeg-turbo)_png-$(version_of libpng1.6)"
key+="_qr-$(version_of qrencode)_gtest-${gtest_version%%-*}_bench-$(version_of benchmark)"
key+="_$(printf '%s' "$key_input" | sha256sum | cut -c1-10)"
prefix="$cache/$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then  # built by a concurrent run meanwhile
  echo "$prefix"
  exit 0
fi

say "building into $prefix"
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Installed .pc and CMake files name their prefix, so the libraries install in place; the
# .complete stamp written last marks a finished prefix.
stage=$prefix
rm -rf "$stage"
mkdir -p "$work/dl" "$work/src" "$stage"

# Some Debian packaging files of fresh security updates have answered 404, failing the whole
# download although the upstream tarballs arrived: only those are needed, checked here.
( cd "$work/dl" && apt-get source --download-only -qq "${sources[@]}" >/dev/null 2>&1 ) ||
  say "apt-get source reported an error; continuing with the upstream tarballs it fetched"
for s in "${sources[@]}"; do
  file="$work/dl/${orig[$s]}"
  [ -f "$file" ] || { say "download of ${orig[$s]} failed"; exit 1; }
  echo "${orig_sha[$s]}  $file" | sha256sum --check --quiet - >&2 ||
    { say "checksum mismatch for ${orig[$s]}"; exit 1; }
  mkdir -p "$work/src/$s"
  tar -xf "$file" -C "$work/src/$s" --strip-components=1
done

# OpenSSL (the longest, with a serial configure) builds beside the CMake projects, each half
# of the job budget.
half=$(( (jobs + 1) / 2 ))
cmake_build() {  # <name> <source dir> <cmake args...>
  local name=$1 src=$2; shift 2
  local build="$work/build/$name"
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVANE_WIN_DEPS="$stage" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >"$work/$name.log" 2>&1
  cmake --build "$build" -j "$half" >>"$work/$name.log" 2>&1
  cmake --install "$build" >>"$work/$name.log" 2>&1
}

build_openssl() {
  cd "$work/src/openssl"
  ./Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=$triple- \
    --prefix="$stage" --libdir=lib >"$work/openssl.log" 2>&1
  make -j "$half" build_libs >>"$work/openssl.log" 2>&1
  make install_dev >>"$work/openssl.log" 2>&1
}

build_cmake_libs() {
  # libjpeg-turbo resolves a relative LIBDIR against the working directory: give it in full.
  cmake_build libjpeg-turbo "$work/src/libjpeg-turbo" -DCMAKE_INSTALL_LIBDIR="$stage/lib" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake_build libpng "$work/src/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF
  cmake_build qrencode "$work/src/qrencode" -DBUILD_SHARED_LIBS=OFF -DWITH_TOOLS=OFF -DWITH_TESTS=OFF \
    -DWITHOUT_PNG=ON
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake_build benchmark "$work/src/benchmark" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DBUILD_SHARED_LIBS=OFF
}

log_tail() { say "$1 failed; last lines of its log:"; tail -n 40 "$work/$1.log" >&2 || true; }

cd "$work"
build_openssl & openssl_pid=$!
build_cmake_libs & cmake_pid=$!
failed=0
wait "$openssl_pid" || { log_tail openssl; failed=1; }
if ! wait "$cmake_pid"; then
  for name in libjpeg-turbo libpng qrencode googletest benchmark; do
    [ -f "$work/$name.log" ] && last=$name
  done
  log_tail "$last"; failed=1
fi
[ "$failed" -eq 0 ] || exit 1

# Every library the cross-build expects, so a silently skipped step cannot pass as a cache hit.
for lib in libssl.a libcrypto.a libturbojpeg.a libpng16.a libqrencode.a libgtest.a libgmock.a \
           libgtest_main.a libbenchmark.a libbenchmark_main.a pkgconfig/libturbojpeg.pc \
           pkgconfig/libqrencode.pc; do
  [ -f "$stage/lib/$lib" ] || { say "missing $stage/lib/$lib after the build"; exit 1; }
done
printf '%s\n' "$key_input" >"$stage/.complete"
say "done"
echo "$prefix"
