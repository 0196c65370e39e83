#!/bin/sh
# Ends a Wine prefix's server and everything running under it, waits until it has gone, then
# removes the folder it kept its socket in: Debian's Wine makes that one under TMPDIR with a
# random name, which it records in the prefix's file "wineserver", so every new prefix would
# leave another. WINEPREFIX or CORVANE_WINEPREFIX names the prefix.
#
# With --idle it first lets the session end by itself (the server ends its own programs once
# nothing else runs): wineboot returns while programs it started are still starting, and one
# that has not yet reached the server when -k ends it stays behind, holding whatever output it
# was given. A minute at most, then -k as without it.
set -u
WINEPREFIX=${WINEPREFIX:-${CORVANE_WINEPREFIX:?no Wine prefix given}}
export WINEPREFIX
[ "${1:-}" != --idle ] || timeout 60 wineserver -w 2>/dev/null
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || exit 0
case "$name" in
wine-*/* | *..*) echo "unexpected server folder name in $WINEPREFIX/wineserver: $name" >&2; exit 1 ;;
wine-?*) rm -rf "${TMPDIR:-/tmp}/$name" ;;
esac
