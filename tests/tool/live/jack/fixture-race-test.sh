#!/usr/bin/env bash
# Starts two fixture servers at the same moment, three times, then restarts one while the other
# runs and a client keeps opening on it, ROUNDS times: every start must succeed, and both servers
# must answer a client after each step, the one left running all through the other's restart.
# Usage: fixture-race-test.sh SCRIPTS DIR NAME ROUNDS, SCRIPTS holding the start-server.sh and
# stop-server.sh under test; the servers are NAME-a (48,000 Hz) and NAME-b (22,050 Hz).
#
# Every client here has a name of its own: jackd2 names a client's notification socket after the
# client alone, so a client named like one opening on any other server of the machine at that
# moment would fail for reasons that say nothing of the scripts.
set -u
scripts=$1 dir=$2 name=$3 rounds=$4
a=$dir/a b=$dir/b
failures=0
mkdir -p "$dir"

fail() {
  echo "round $round: $*"
  failures=$((failures + 1))
}
# A client left waiting for a server that lost its socket is killed after 5 s (common.sh).
answers() {
  [ "$(JACK_DEFAULT_SERVER=$1 timeout -k 1 5 jack_wait -n "$2" -c 2>"$dir/$2.err")" = running ]
}
start() {
  "$scripts/start-server.sh" "$1" "$2" "$3" >"$1.out" 2>&1
}
finish() {
  "$scripts/stop-server.sh" "$a" >/dev/null
  "$scripts/stop-server.sh" "$b" >/dev/null
}
trap finish EXIT

for round in $(seq "$rounds"); do
  # Both at once; each stops the server it started before.
  for pair in 1 2 3; do
    start "$a" "$name-a" 48000 &
    first=$!
    start "$b" "$name-b" 22050 &
    second=$!
    wait $first || fail "start $pair of $name-a beside $name-b failed: $(tr '\n' ' ' <"$a.out")"
    wait $second || fail "start $pair of $name-b beside $name-a failed: $(tr '\n' ' ' <"$b.out")"
    answers "$name-a" "race-a-$$" || fail "$name-a does not answer after start $pair"
    answers "$name-b" "race-b-$$" || fail "$name-b does not answer after start $pair"
  done

  # a restarts while a client opens on b, again and again, until the restart is over.
  running_b=$(cat "$b/server.pid" 2>/dev/null)
  rm -f "$dir/restarted" "$dir/clients.out"
  (
    while [ ! -e "$dir/restarted" ]; do
      answers "$name-b" "race-beside-$$" ||
        echo "no answer: $(tr '\n' ' ' <"$dir/race-beside-$$.err")" >>"$dir/clients.out"
    done
  ) &
  clients=$!
  start "$a" "$name-a" 48000 || fail "restarting $name-a beside $name-b failed: $(tr '\n' ' ' <"$a.out")"
  touch "$dir/restarted"
  wait $clients
  [ -s "$dir/clients.out" ] &&
    fail "a client of $name-b failed while $name-a restarted: $(head -n 2 "$dir/clients.out" | tr '\n' ' ')"
  answers "$name-a" "race-a-$$" || fail "$name-a does not answer after its restart"
  answers "$name-b" "race-b-$$" || fail "$name-b does not answer after $name-a restarted"
  if [ "$(cat "$b/server.pid" 2>/dev/null)" != "$running_b" ] || ! kill -0 "$running_b" 2>/dev/null; then
    fail "$name-b ($running_b) did not run on through the restart of $name-a"
  fi
done
echo "fixture race: $rounds rounds of 3 starts of two servers at once and a restart beside a running one, $failures failures"
[ $failures = 0 ]
