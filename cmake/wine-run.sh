#!/bin/sh
# Runs a Windows test executable under 32-bit wine with the build's private prefix.
: "${WINEPREFIX:=$PWD/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
export WINEARCH=win32
# The first wine process of a server session starts wine's services, which inherit its output
# and outlive it: start them once, detached, so that no test's output stays open after it ends.
# The persistent server also spares every later test wine's start-up; `wineserver -k` stops it.
# wineserver refuses a prefix folder that does not exist yet; wine fills an empty one.
# Tests create windows without an X server: the prefix gets wine's null display driver, which
# the desktop takes up when it starts, so a server session that had to set it is started again.
mkdir -p "$WINEPREFIX"
flock -o "$WINEPREFIX.lock" sh -c '
  if wineserver -p >>"$WINEPREFIX.server.log" 2>&1; then
    if ! grep -qs "^\"Graphics\"=\"null\"" "$WINEPREFIX/user.reg"; then
      wine reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f </dev/null >/dev/null 2>&1
      wineserver -k
      wineserver -w
      wineserver -p >>"$WINEPREFIX.server.log" 2>&1
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1
  fi'
exec wine "$@"
