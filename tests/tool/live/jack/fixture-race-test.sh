#!/usr/bin/env bash
# Starts two fixture servers at the same moment, then restarts one while the other runs and
# clients keep opening on it, ROUNDS times: every start must succeed, and both servers must
# answer a client after each step, the one left running through the other's restart.
# Usage: fixture-race-test.sh SCRIPTS DIR NAME ROUNDS, SCRIPTS holding the start-server.sh and
# stop-server.sh under test; the servers are NAME-a (48,000 Hz) and NAME-b (22,050 Hz).
#
# The clients that open during the restart are named "wait", as jack_wait names itself: a start
# that asks its server with a client of that name at that moment takes over the other client's
# notification socket (the path names the client only), and one of the two servers fails.
set -u
scripts=$1 dir=$2 name=$3 rounds=$4
a=$dir/a b=$dir/b
failures=0
mkdir -p "$dir"

fail() {
  echo "round $round: $*"
  failures=$((failures + 1))
}
answers() {
  [ "$(JACK_DEFAULT_SERVER=$1 jack_wait -n "race-check-$$" -c 2>/dev/null)" = running ]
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
  # Both at once; each stops the server it started in the round before.
  start "$a" "$name-a" 48000 &
  first=$!
  start "$b" "$name-b" 22050 &
  second=$!
  wait $first || fail "starting $name-a with $name-b failed: $(tr '\n' ' ' <"$a.out")"
  wait $second || fail "starting $name-b with $name-a failed: $(tr '\n' ' ' <"$b.out")"
  answers "$name-a" || fail "$name-a does not answer after the two starts"
  answers "$name-b" || fail "$name-b does not answer after the two starts"

  # a restarts while clients open on b, one after another, until the restart is over.
  running_b=$(cat "$b/server.pid" 2>/dev/null)
  rm -f "$dir/restarted" "$dir/clients.out"
  (
    while [ ! -e "$dir/restarted" ]; do
      out=$(JACK_DEFAULT_SERVER=$name-b jack_wait -c 2>"$dir/client.err")
      [ "$out" = running ] || echo "$out $(tr '\n' ' ' <"$dir/client.err")" >>"$dir/clients.out"
    done
  ) &
  clients=$!
  start "$a" "$name-a" 48000 || fail "restarting $name-a while $name-b ran failed: $(tr '\n' ' ' <"$a.out")"
  touch "$dir/restarted"
  wait $clients
  [ -s "$dir/clients.out" ] &&
    fail "a client of $name-b failed while $name-a restarted: $(head -n 2 "$dir/clients.out" | tr '\n' ' ')"
  answers "$name-a" || fail "$name-a does not answer after its restart"
  answers "$name-b" || fail "$name-b does not answer after $name-a restarted"
  [ "$(cat "$b/server.pid" 2>/dev/null)" = "$running_b" ] && kill -0 "$running_b" 2>/dev/null ||
    fail "$name-b ($running_b) did not run on through the restart of $name-a"
done
echo "fixture race: $rounds rounds of two starts at once and a restart beside a running server, $failures failures"
[ $failures = 0 ]
