#!/usr/bin/env bash
# make install's script staged under a DESTDIR: what lands under the prefix, the installed tool
# run from a clean environment (no PATH entry, no library path, no bank in its directory), its
# man page rendered, and make uninstall's script leaving no file behind.
# Usage: destdir_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "destdir test: $*" >&2; exit 1; }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
QUAVELOX_BUILD_DIR=$build "$src/scripts/install" "$prefix" "$stage" >"$work/install.out" ||
  { cat "$work/install.out" "$build/make-install.log" >&2; fail "the install failed"; }
root=$stage$prefix
for f in bin/quavelox include/quavelox.h include/quavelox_engine.h \
  share/man/man1/quavelox.1 share/bash-completion/completions/quavelox \
  share/quavelox/bank/DLSTable.DAT share/quavelox/bank/DLSWave.dat \
  libexec/quavelox/quavelox-audio libexec/quavelox/quavelox-import; do
  [ -e "$root/$f" ] || fail "no $f under $root"
done
libdir=$(dirname "$(find "$root" -name libquavelox.so -print -quit)")
[ -f "$libdir/pkgconfig/quavelox.pc" ] || fail "no quavelox.pc beside the library"
[ -f "$libdir/cmake/Quavelox/QuaveloxConfig.cmake" ] || fail "no CMake package"
# Nothing of the stage leaks into what is installed: the tree is for the prefix itself.
if grep -rq "$stage" "$libdir/pkgconfig/quavelox.pc" "$libdir/cmake/Quavelox"; then
  fail "an installed file names the staging directory"
fi

# A clean environment: only the system's PATH, a home of its own, an empty current directory.
mkdir -p "$work/home" "$work/empty"
clean=(env -i PATH=/usr/bin:/bin HOME="$work/home")
version=$(cd "$work/empty" && "${clean[@]}" "$root/bin/quavelox" --version) ||
  fail "the installed tool does not run"
[ "$version" = "$("$build/bin/quavelox" --version)" ] || fail "installed version: $version"
summary=$(cd "$work/empty" && "${clean[@]}" "$root/bin/quavelox" render "$src/examples/demo.mid" \
  -o "$work/demo.wav" -q -v 2>"$work/render.err") || { cat "$work/render.err" >&2; fail "no render"; }
case $summary in *"voices at once"*) ;; *) fail "render summary: $summary" ;; esac
grep -q "^quavelox: bank: $root/share/quavelox/bank (the installed default bank)$" "$work/render.err" ||
  fail "the installed tool did not use the installed bank: $(cat "$work/render.err")"
listing=$(cd "$work/empty" && "${clean[@]}" "$root/bin/quavelox" bank | sed -n 1p)
[ "$listing" = "Bank: $root/share/quavelox/bank (the installed default bank)" ] ||
  fail "bank says: $listing"
warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/quavelox.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the installed man page warns: $warnings"

QUAVELOX_BUILD_DIR=$build "$src/scripts/install" --uninstall "$prefix" "$stage" >"$work/uninstall.out" ||
  fail "the uninstall failed"
left=$(find "$stage" -type f -o -type l)
[ -z "$left" ] || fail "left after uninstall: $left"
echo "destdir test: $(cat "$work/install.out" | tail -n 1)"
