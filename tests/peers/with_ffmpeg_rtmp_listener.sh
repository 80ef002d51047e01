#!/bin/sh
# Runs a test command beside ffmpeg waiting, in its RTMP listen mode, for one publisher on a
# loopback port chosen at run time; ffmpeg copies what it receives into an FLV file and exits
# when the publisher closes. Exported to the command: QX_FFMPEG_RTMP_PORT, QX_FFMPEG_RECEIVED
# (that file) and QX_FFMPEG_DONE (a file that appears once ffmpeg has exited, holding its exit
# status). ffmpeg is stopped on every way out.
peer_name=ffmpeg_rtmp
. "$(dirname "$0")/peer_work.sh"

port=$(free_port) || exit 1

# Listening is seen in the kernel's socket table: a probe connection would be taken for the
# publisher.
listening() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
port = "%04X" % int(sys.argv[1])
with open("/proc/net/tcp") as table:
    for line in table.readlines()[1:]:
        fields = line.split()
        if fields[1].endswith(":" + port) and fields[3] == "0A":
            sys.exit(0)
sys.exit(1)
PY
}

# The watcher stops ffmpeg when it is stopped itself.
(
  /usr/bin/ffmpeg -hide_banner -nostdin -loglevel info -listen 1 -f flv -i "rtmp://127.0.0.1:$port/live/cam" \
    -c copy -f flv "$work/received.flv" >"$work/ffmpeg.log" 2>&1 &
  ffmpeg_pid=$!
  trap 'kill $ffmpeg_pid 2>/dev/null; exit 143' TERM
  wait $ffmpeg_pid
  echo $? >"$work/done.tmp" && mv "$work/done.tmp" "$work/done"
) &
pid=$!

if ! wait_until listening "$port"; then
  echo "ffmpeg did not listen:" >&2
  cat "$work/ffmpeg.log" >&2
  exit 1
fi

export QX_FFMPEG_RTMP_PORT="$port" QX_FFMPEG_RECEIVED="$work/received.flv" QX_FFMPEG_DONE="$work/done"

run_test ffmpeg "$work/ffmpeg.log" "$@"
