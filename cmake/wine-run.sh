#!/bin/sh
# Runs a Windows test executable under 32-bit wine with a private prefix beside the build.
: "${WINEPREFIX:=${QX_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
export WINEARCH=win32
exec wine "$@"
