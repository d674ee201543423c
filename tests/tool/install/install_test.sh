#!/usr/bin/env bash
# Installs a build tree into a scratch prefix, checks what landed there, and builds and runs
# a C host (pkg-config) and a C++ host (find_package) against it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "install test: $*" >&2; exit 1; }
libdir=$(dirname "$(find "$prefix" -name libquavelox.so -print -quit)")
[ -n "$libdir" ] && [ -f "$libdir/libquavelox.so" ] || fail "no libquavelox.so installed"
[ -f "$prefix/include/quavelox.h" ] || fail "no quavelox.h installed"
[ -x "$prefix/bin/quavelox" ] || fail "no quavelox tool installed"
pc=$(find "$prefix" -name quavelox.pc -print -quit)
[ -n "$pc" ] || fail "no quavelox.pc installed"
[ -f "$libdir/cmake/Quavelox/QuaveloxConfig.cmake" ] || fail "no CMake package installed"
"$prefix/bin/quavelox" version | grep -q '^quavelox ' || fail "the installed tool does not run"
# The front hands play, live and import to programs of their own, and loads no audio or SoundFont
# library itself.
for helper in quavelox-audio quavelox-import; do
  [ -x "$prefix/libexec/quavelox/$helper" ] || fail "no $helper installed in libexec/quavelox"
done
"$prefix/bin/quavelox" import --help | grep -q 'SoundFont 2 file' || fail "the front can't run import"
"$prefix/bin/quavelox" play --help | grep -q 'sound device' || fail "the front can't run play"
"$prefix/bin/quavelox" live --help | grep -q 'midi-driver' || fail "the front can't run live"
if readelf -d "$prefix/bin/quavelox" | grep -Ei 'NEEDED.*(rtaudio|rtmidi|gig|soxr|sndfile|pulse|asound|jack)'; then
  fail "the front links an audio or SoundFont library"
fi

bank=$prefix/share/quavelox/bank
load=()
if [ -d "$build/share/quavelox/bank" ]; then
  [ -f "$bank/DLSTable.DAT" ] && [ -f "$bank/DLSWave.dat" ] || fail "the default bank was not installed"
  load=(--load)
fi

# The installed tool finds the installed bank by itself.
if [ ${#load[@]} -gt 0 ]; then
  summary=$(cd "$work" && "$prefix/bin/quavelox" render "$src/examples/demo.mid" -o "$work/demo.wav" -q) ||
    fail "the installed tool could not render with the installed bank"
  case $summary in *"voices at once"*) ;; *) fail "unexpected render summary: $summary" ;; esac
fi

# C host through pkg-config, run where the bank lies so its bare names are found.
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --variable=bankdir quavelox)" = "$bank" ] || fail "pkg-config bankdir is wrong"
"$cc" -std=c99 -Wall -Werror "$src/tests/tool/install/host/host.c" -o "$work/host_c" \
  $(pkg-config --cflags --libs quavelox)
mkdir -p "$bank"
(cd "$bank" && LD_LIBRARY_PATH=$libdir "$work/host_c" "${load[@]}")

# C++ host through the CMake package.
cmake -S "$src/tests/tool/install/host" -B "$work/host" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/host-configure.log" || { cat "$work/host-configure.log"; fail "find_package(Quavelox) failed"; }
cmake --build "$work/host" >"$work/host-build.log" || { cat "$work/host-build.log"; fail "the C++ host did not build"; }
"$work/host/host_cpp" "$work/empty.mid"
