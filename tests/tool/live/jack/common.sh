# shellcheck shell=bash
# What start-server.sh and stop-server.sh share (sourced): the machine-wide start lock, launching
# a jackd and waiting until it answers, and removing what a server of ours leaves in /dev/shm.
#
# Why one lock for the machine: jackd2 keeps its registry of running servers and each client's
# notification socket in /dev/shm, and that socket is named after the client alone
# (/dev/shm/jack_<client>_<uid>_0), not after its server. Two clients of one name opening at the
# same moment on two servers take each other's socket, and one server fails to add its client
# ("Cannot connect to client name = wait ... Cannot create new client"): two fixtures starting
# at once, each asking jack_wait whether it is up, were exactly that. Every launch and stop by
# these scripts, in any build tree, holds the lock from before jackd starts until it answers or
# is gone, and asks with a client named after the asking script, so no two of them ever meet.

jack_uid=$(id -u)
jack_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Beside jackd's own registry, so it is shared exactly as widely as what it guards.
jack_lock=${QUAVELOX_JACK_LOCK:-/dev/shm/quavelox-jack-start.lock}
# A holder runs at most a few tries of a start, each bounded (jack_launch).
jack_lock_wait=300

# Takes the lock on fd 9 for the rest of the script. A script run by the holder (start-server.sh
# stops an earlier server first) inherits fd 9 and the mark below, and already holds it.
jack_take_lock() {
  [ "${QUAVELOX_JACK_LOCK_HOLDER:-}" = "$jack_lock" ] && return 0
  # Anyone may take it: the first script to make the file leaves it writable for all.
  if [ ! -e "$jack_lock" ]; then
    (umask 0111 && : >>"$jack_lock") 2>/dev/null
  fi
  exec 9<"$jack_lock" || {
    echo "jack fixture: cannot open the start lock $jack_lock"
    return 1
  }
  if ! flock -w "$jack_lock_wait" 9; then
    echo "jack fixture: another JACK start held $jack_lock for ${jack_lock_wait} s"
    return 1
  fi
  export QUAVELOX_JACK_LOCK_HOLDER=$jack_lock
}

# Whether `pid` runs, not a zombie, and is still a jackd (not a process that took its pid since).
jack_running() {
  local pid=$1 state
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q jackd
}

# Waits until `pid` is gone, its zombie reaped too: JACK counts a zombie as a running server,
# so a new one of that name would not start (an init that polls for orphans takes a second or
# more). False after 20 s.
jack_wait_gone() {
  local pid=$1 state
  for _ in $(seq 400); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
    [ -z "$state" ] && return 0
    sleep 0.05
  done
  return 1
}

# Stops the jackd `pid` by its pid: SIGTERM, SIGKILL after 5 s; then waits until it is reaped.
jack_stop_pid() {
  local pid=$1
  if jack_running "$pid"; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 100); do
      jack_running "$pid" || break
      sleep 0.05
    done
    jack_running "$pid" && kill -9 "$pid" 2>/dev/null
  fi
  # A child of this shell is reaped here; another's by its parent or init.
  wait "$pid" 2>/dev/null
  jack_wait_gone "$pid"
}

# Whether server `name` answers a client: the client is named after this script's process, so it
# never shares its notification socket with another client. A client whose socket another takes
# waits for its server for ever, deaf to SIGTERM: it gets 5 s, then SIGKILL.
jack_answers() {
  local name=$1
  [ "$(JACK_DEFAULT_SERVER=$name timeout -k 1 5 jack_wait -n "qfixture-$$" -c 2>/dev/null)" = running ]
}

# The last lines of a server's log, which say why it failed, on one line.
jack_log_tail() {
  tail -n "${2:-6}" "$1" 2>/dev/null | tr '\n' ' '
}

# Starts `jackd MODE` as server `name` at `rate`, log in `log`, and waits until it answers; its
# pid in jack_pid. Returns 0 when it answers, 1 when it exited first (jack_exit says how), 2 when
# it neither answered nor exited within `seconds`. Call with the lock held.
#
# jackd runs under a shell of its own that waits for it: that shell reaps it the moment it
# exits and writes its status to `log`.status. An orphaned jackd waits for init to reap it, a
# second or more here, and JACK takes the zombie for a running server of that name meanwhile.
jack_launch() {
  local name=$1 rate=$2 mode=$3 log=$4 seconds=${5:-20} status
  rm -f "$log.pid" "$log.status"
  # fd 9 stays here: a jackd holding it would hold the lock for as long as it runs.
  (
    JACK_DEFAULT_SERVER=$name jackd "$mode" -d dummy -r "$rate" -p 256 </dev/null >"$log" 2>&1 &
    echo $! >"$log.pid"
    wait $!
    echo $? >"$log.status"
  ) </dev/null >/dev/null 2>&1 9<&- &
  for _ in $(seq 1000); do
    [ -s "$log.pid" ] && break
    sleep 0.01
  done
  jack_pid=$(cat "$log.pid" 2>/dev/null)
  jack_exit="never launched in 10 s"
  [ -n "$jack_pid" ] || return 1
  jack_exit=
  local limit=$((SECONDS + seconds))
  while [ $SECONDS -lt $limit ]; do
    if [ -s "$log.status" ]; then
      status=$(cat "$log.status")
      if [ "$status" -gt 128 ]; then
        jack_exit="killed by signal $((status - 128))"
      else
        jack_exit="status $status"
      fi
      return 1
    fi
    jack_answers "$name" && return 0
    sleep 0.05
  done
  return 2
}

# Moves JACK's registry aside when it is cut short, which kills every jackd at start (registry.py).
jack_repair_registry() {
  "$jack_here/registry.py" repair
}

# Removes what a server of ours named `name` leaves in /dev/shm when it does not stop cleanly:
# its semaphores (one a client) and its request socket carry its name. Its memory segments are
# numbered, not named, and the next server to start frees those whose owner is gone. Only with
# no server of that name running.
jack_remove_leftovers() {
  local name=$1
  rm -f /dev/shm/jack_sem."$jack_uid"_"$name"_* /dev/shm/jack_"$name"_"$jack_uid"_*
}

# Frees the registry slot a server of `name` that no longer runs still holds: JACK reclaims a
# dead slot only when a server of the same name starts, so one is started and stopped cleanly in
# its place. False, with the reason in jack_held, when the slot is still held after that, or is
# held by a process that runs (JACK takes any process with that pid for the server). Call with the
# lock held.
jack_reclaim() {
  local name=$1 log=$2 held
  jack_held=
  held=$("$jack_here/registry.py" pid "$name" 2>/dev/null)
  [ -n "$held" ] || return 0
  if [ -e "/proc/$held" ]; then
    jack_held="its slot names pid $held, which runs: $(tr '\0' ' ' <"/proc/$held/cmdline" 2>/dev/null)"
    return 1
  fi
  jack_remove_leftovers "$name"
  jack_launch "$name" 48000 --no-realtime "$log" 10
  jack_stop_pid "$jack_pid"
  jack_remove_leftovers "$name"
  [ -z "$("$jack_here/registry.py" pid "$name" 2>/dev/null)" ] && return 0
  jack_held="a server started in its place did not free it: $(jack_log_tail "$log")"
  return 1
}

# What JACK holds in /dev/shm, for a failure message: the registry's slots and the count of the
# rest. Nothing of another server is ever removed: its slot may be a live server of another user
# or checkout; only JACK's own start reclaims those that are gone.
jack_describe_shm() {
  echo "jack fixture: JACK's registry of running servers:"
  "$jack_here/registry.py" list 2>&1 | sed 's/^/  /'
  echo "  /dev/shm holds $(find /dev/shm -maxdepth 1 -name 'jack*' 2>/dev/null | wc -l) JACK entries"
}
