# Sourced by the wrappers that run a test command beside a test peer or files of their own: a
# private work folder that goes on every way out, with the peer's process (its id in pid) stopped
# first, a free loopback port, a bounded wait for the peer to be ready, and the test command run
# with the end of the peer's log shown when it fails.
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

# wait_until COMMAND...: true once COMMAND succeeds, false when the peer ends first or 10 s pass.
wait_until() {
  tries=0
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}

# run_test NAME LOG COMMAND...: runs the test command and exits with its status; a failed test is
# followed by the last 60 lines of the peer's log, under NAME.
run_test() {
  name=$1
  log=$2
  shift 2
  "$@"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- $name log (last 60 lines)"
    tail -n 60 "$log"
  fi
  exit "$status"
}
