# Sourced by the wrappers that run a test command beside a test peer or files of their own: a
# private work folder that goes on every way out, with the peer's process (its id in pid) stopped
# first, and a free loopback port.
work=$(mktemp -d "${TMPDIR:-/tmp}/${peer_name:-peer}.XXXXXX") || exit 1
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

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
