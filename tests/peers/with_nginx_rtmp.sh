#!/bin/sh
# Runs a test command beside a private nginx with its RTMP module on a loopback port chosen at
# run time. Exported to the command: QX_RTMP_HOST, QX_RTMP_PORT, QX_RTMP_LOG (nginx's error log
# at info level, which echoes each connect's fields), QX_RTMP_RECORD_DIR (where application
# "record" writes what is published to it) and QX_RTMP_PUSH_PORT (a free port where the test may
# listen for what application "push" relays). Applications: "live" (live only), "record" (live,
# and every stream recorded as <name>.flv) and "push" (live, and every stream relayed to
# rtmp://127.0.0.1:QX_RTMP_PUSH_PORT/relay/<name>). A second server on QX_RTMP_BIG_CHUNK_PORT
# sends chunks of up to 1 MiB, with applications "live" and "push" (relaying to
# QX_RTMP_BIG_CHUNK_PUSH_PORT). nginx is stopped on every way out.
peer_name=nginx_rtmp
. "$(dirname "$0")/peer_work.sh"

accepts() {
  /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" 2>/dev/null
}

mkdir -p "$work/record" "$work/logs"
started=""
for attempt in 1 2 3 4 5; do
  port=$(free_port) || exit 1
  push_port=$(free_port) || exit 1
  big_port=$(free_port) || exit 1
  big_push_port=$(free_port) || exit 1
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log info;
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$port;
    application live { live on; }
    application record { live on; record all; record_path $work/record; record_unique off; }
    application push { live on; push rtmp://127.0.0.1:$push_port/relay; }
  }
  server {
    listen 127.0.0.1:$big_port;
    chunk_size 1048576;
    application live { live on; }
    application push { live on; push rtmp://127.0.0.1:$big_push_port/relay; }
  }
}
CONF
  : >"$work/error.log"
  /usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" >"$work/stdout.log" 2>&1 &
  pid=$!
  if wait_until accepts "$port" && wait_until accepts "$big_port"; then
    started=yes
    break
  fi
  # Another process may have taken the port between the pick and nginx's bind: try another.
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
done

if [ -z "$started" ]; then
  echo "nginx with the RTMP module did not start:" >&2
  cat "$work/stdout.log" "$work/error.log" >&2
  exit 1
fi

export QX_RTMP_HOST=127.0.0.1 QX_RTMP_PORT="$port" QX_RTMP_LOG="$work/error.log" QX_RTMP_RECORD_DIR="$work/record" QX_RTMP_PUSH_PORT="$push_port" \
  QX_RTMP_BIG_CHUNK_PORT="$big_port" QX_RTMP_BIG_CHUNK_PUSH_PORT="$big_push_port"

run_test nginx "$work/error.log" "$@"
