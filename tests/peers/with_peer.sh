#!/bin/sh
# with_peer.sh PEER.py COMMAND...: runs COMMAND beside a private instance of a Python test peer
# that listens on loopback ports it picks itself. The peer is started with --env-file FILE and
# writes its ports there as NAME=VALUE lines (renamed into place when complete); they are
# exported to COMMAND. The peer is stopped on every way out.
here=$(cd "$(dirname "$0")" && pwd)
peer=$1
shift
peer_name=${peer%.py}
. "$here/peer_work.sh"

/usr/bin/python3 "$here/$peer" --env-file "$work/env" >"$work/peer.log" 2>&1 &
pid=$!

if ! wait_until [ -s "$work/env" ]; then
  echo "$peer did not start:" >&2
  cat "$work/peer.log" >&2
  exit 1
fi

set -a
. "$work/env"
set +a

run_test "$peer" "$work/peer.log" "$@"
