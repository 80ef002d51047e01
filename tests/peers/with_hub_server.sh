#!/bin/sh
# Runs a test command beside a private test media server (hub_server.py) on loopback ports
# chosen at run time, exported as QX_HUB_HOST, QX_HUB_PORT, QX_HUB_UDP_PORT, QX_HUB_CONTROL_PORT,
# QX_HUB_REFUSED_PORT and QX_HUB_SILENT_PORT; the server is stopped on every way out.
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hub_server.XXXXXX") || exit 1
pid=""

stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP

/usr/bin/python3 "$here/hub_server.py" --env-file "$work/env" >"$work/server.log" 2>&1 &
pid=$!

tries=0
while [ ! -s "$work/env" ]; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "test media server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

set -a
. "$work/env"
set +a

"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "--- test media server log (last 60 lines)"
  tail -n 60 "$work/server.log"
fi
exit "$status"
