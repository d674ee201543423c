#!/usr/bin/env bash
# What start-server.sh does when jackd cannot start, in a /dev/shm and System V IPC of the test's
# own (a private mount and IPC namespace), so nothing of the machine's JACK is touched:
#   - JACK's registry left empty (a jackd killed while creating it): every jackd dies of SIGBUS at
#     once with nothing in its log; the start must move the registry aside and then succeed;
#   - the registry cut short after its header: the same;
#   - a jackd that exits at once (one that only prints its banner): the start must fail saying
#     that jackd exited at start, with its exit status and log.
# Usage: broken-start-test.sh SCRIPTS. Exit 77 (skipped) where namespaces cannot be made.
set -u
scripts=$1
if [ "${QUAVELOX_IN_PRIVATE_SHM:-}" != yes ]; then
  if ! unshare -m -i true 2>/dev/null; then
    echo "broken start: cannot make a private mount and IPC namespace here: skipped"
    exit 77
  fi
  QUAVELOX_IN_PRIVATE_SHM=yes exec unshare -m -i "$0" "$@"
fi
# Only ever in namespaces of its own: what follows replaces /dev/shm.
for ns in mnt ipc; do
  if [ "$(readlink "/proc/self/ns/$ns")" = "$(readlink /proc/1/ns/$ns)" ]; then
    echo "broken start: not in a $ns namespace of its own"
    exit 1
  fi
done
# A fresh, empty /dev/shm of the test's own for each case.
fresh_shm() {
  umount /dev/shm 2>/dev/null
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
}
fresh_shm || {
  echo "broken start: cannot mount a private /dev/shm: skipped"
  exit 77
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "$case: $*"
  failures=$((failures + 1))
}
registry=/dev/shm/jack-shm-registry

# A registry as jackd2 leaves it: made by a server that is then stopped.
make_registry() {
  "$scripts/start-server.sh" "$dir/maker" broken-maker 48000 >/dev/null &&
    "$scripts/stop-server.sh" "$dir/maker" >/dev/null
}

for case in empty-registry registry-cut-short; do
  fresh_shm
  case $case in
    empty-registry) : >"$registry" ;;
    registry-cut-short) make_registry && truncate -s 100 "$registry" ;;
  esac
  if "$scripts/start-server.sh" "$dir/$case" "broken-$case" 48000 >"$dir/$case.out" 2>&1; then
    grep -q "cut short" "$dir/$case.out" || fail "started, but did not say the registry was moved aside: $(cat "$dir/$case.out")"
    [ "$(JACK_DEFAULT_SERVER=broken-$case timeout -k 1 5 jack_wait -n broken-check -c 2>/dev/null)" = running ] ||
      fail "the server does not answer"
  else
    fail "did not start: $(tr '\n' ' ' <"$dir/$case.out")"
  fi
  "$scripts/stop-server.sh" "$dir/$case" >/dev/null
done

# A jackd that prints its banner and exits 0 at once, first on PATH.
case=jackd-exits-at-start
fresh_shm
mkdir -p "$dir/bin"
printf '#!/bin/sh\necho "jackdmp 1.9.21"\nexit 0\n' >"$dir/bin/jackd"
chmod +x "$dir/bin/jackd"
if PATH=$dir/bin:$PATH "$scripts/start-server.sh" "$dir/$case" "broken-$case" 48000 >"$dir/$case.out" 2>&1; then
  fail "said it started"
else
  grep -q "jackd exited at start (status 0): jackdmp 1.9.21" "$dir/$case.out" ||
    fail "did not say jackd exited at start with its status and log: $(tr '\n' ' ' <"$dir/$case.out")"
fi

echo "broken start: 3 cases, $failures failures"
[ $failures = 0 ]
