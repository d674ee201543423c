#!/usr/bin/env bash
# Unpacks dist/quavelox-win32.zip as a user would and runs the host's package part on it.
# Usage: package-test.sh ZIP WORK_DIR WINE_RUN HOST_SESSION_EXE
# Without the zip (ctest run before make win32 packed it) the test is skipped (77), unless
# QUAVELOX_REQUIRE_PACKAGE is set, as make win32 sets it.
set -u
zip=$1
work=$2
run=$3
host=$4
if [ ! -f "$zip" ]; then
  echo "package: no $zip; make win32 packs it"
  [ -n "${QUAVELOX_REQUIRE_PACKAGE:-}" ] && exit 1
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work" || exit 1
# Wine's Z: drive is the Unix root. No sound server: this part checks the DLL and the bank.
unpacked=$work/quavelox-win32
PULSE_SERVER=unix:$work/no-server "$run" "$host" package "Z:${unpacked//\//\\}"
