#!/bin/sh
# Runs a test command beside a private curl runner (curl_runner.py); QX_CURL_PORT names its port.
exec "$(dirname "$0")/with_peer.sh" curl_runner.py "$@"
