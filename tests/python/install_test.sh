#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and imports the installed Python module there:
# it lies in the dist-packages Debian's python3 reads for the configured prefix (/usr or
# /usr/local), and plays the installed bank by default from a directory that holds none.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON CONFIGURED_PREFIX MODULE_DIR
set -euo pipefail
build=$1 src=$2 python=$3 configured=$4 module_dir=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "python install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
modules=("$prefix/$module_dir"/quavelox*.so)
[ -f "${modules[0]}" ] || fail "no module in $prefix/$module_dir"

# Where python3 itself looks for /usr or /usr/local: the same directory under the prefix.
expected=$("$python" - "$configured" <<'PY'
import os, sys, sysconfig
schemes = {"/usr": "deb_system", "/usr/local": "posix_local"}
if sys.argv[1] in schemes:
    print(os.path.relpath(sysconfig.get_path("platlib", schemes[sys.argv[1]]), sys.argv[1]))
PY
)
if [ -n "$expected" ] && [ "$expected" != "$module_dir" ]; then
  fail "installed in $module_dir, python3 reads $expected for $configured"
fi

[ -f "$prefix/share/quavelox/bank/DLSTable.DAT" ] || fail "no installed bank"
cd "$work"
PYTHONPATH=$prefix/$module_dir "$python" - "$src/examples/demo.mid" "$prefix" <<'PY' ||
import sys
import quavelox
song, prefix = sys.argv[1], sys.argv[2]
assert quavelox.__file__.startswith(prefix), quavelox.__file__
samples = quavelox.render(song)
assert samples.shape[1] == 2 and samples.shape[0] > 22050 and samples.any(), samples.shape
engine = quavelox.Engine()
engine.note_on(0, 60, 100)
assert engine.render(4096).any()
PY
  fail "the installed module could not render with the installed bank"
echo "python install test: ${modules[0]#$prefix/} imports and renders"
