#!/bin/sh
# Runs a test command beside a private nginx with its RTMP module (with_nginx_rtmp.sh) and a tool
# runner for ffmpeg and ffprobe (tool_runner.py), both stopped on every way out.
peers="$(cd "$(dirname "$0")/../peers" && pwd)"
exec "$peers/with_nginx_rtmp.sh" "$peers/with_peer.sh" tool_runner.py "$@"
