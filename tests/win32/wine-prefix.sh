#!/usr/bin/env bash
# The Wine prefix of one build tree, for the Windows tests.
#   wine-prefix.sh start DIR   starts a wineserver for DIR/prefix and creates the prefix on
#                              first use (about 10 s); later starts take well under a second
#   wine-prefix.sh stop DIR    stops that server and every Wine process of the prefix
# The server's process id is kept in DIR/server.pid. Programs run in the prefix through
# cmake/wine-run with WINEPREFIX=DIR/prefix.
set -u
action=$1
dir=$(realpath -m "$2")
export WINEPREFIX=$dir/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv=d"
unset DISPLAY WAYLAND_DISPLAY

# Waits up to 10 s for a process to end; false if it is still there.
wait_gone() {
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

stop() {
  [ -f "$dir/server.pid" ] || return 0
  local pid
  pid=$(cat "$dir/server.pid")
  rm -f "$dir/server.pid"
  kill -0 "$pid" 2>/dev/null || return 0
  # The server ends its prefix's processes (services, devices) and then itself.
  wineserver -k 2>/dev/null
  wait_gone "$pid" || kill -9 "$pid" 2>/dev/null
  return 0
}

case $action in
  start)
    command -v wine >/dev/null || { echo "wine-prefix: wine is not installed" >&2; exit 1; }
    mkdir -p "$dir/prefix"
    stop
    wineserver -k 2>/dev/null  # a server left by an interrupted run
    # Persistent, so programs start quickly; its output to a file, so it holds no pipe of ctest's.
    wineserver --foreground --persistent </dev/null >"$dir/server.log" 2>&1 &
    pid=$!
    echo $pid >"$dir/server.pid"
    # Ready once its socket is there (in its working directory); a program started before
    # would start a server of its own.
    for _ in $(seq 200); do
      [ -S "/proc/$pid/cwd/socket" ] && break
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "wine-prefix: wineserver exited at start: $(tail -n 3 "$dir/server.log")" >&2
        exit 1
      fi
      sleep 0.05
    done
    if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
      wineboot --init </dev/null >"$dir/wineboot.log" 2>&1
    fi
    if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
      echo "wine-prefix: wineboot did not create $WINEPREFIX (see $dir/wineboot.log)" >&2
      stop
      exit 1
    fi
    echo "wine-prefix: server $(cat "$dir/server.pid") for $WINEPREFIX"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop DIR" >&2
    exit 2
    ;;
esac
