#!/bin/sh
# Runs a test command beside a private test media server (hub_server.py) on loopback ports
# chosen at run time, exported as QX_HUB_HOST, QX_HUB_PORT, QX_HUB_UDP_PORT, QX_HUB_CONTROL_PORT,
# QX_HUB_REFUSED_PORT and QX_HUB_SILENT_PORT; the server is stopped on every way out.
exec "$(dirname "$0")/with_peer.sh" hub_server.py "$@"
