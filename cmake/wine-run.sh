#!/bin/sh
# Runs a cross-built Windows program under Wine with a private prefix inside the build folder.
# CORVANE_WINEPREFIX (set by the test suite) or WINEPREFIX chooses the prefix; otherwise it
# sits in the Windows preset's build folder, never in the source tree.
set -e
: "${WINEPREFIX:=${CORVANE_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-windows/wineprefix}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine keeps Windows file names in the Unix locale's character set: under a plain C locale (a
# minimal system sets none) a name beyond ASCII cannot be created at all.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi
# The suite's virtual display (virtual-display.sh), so test windows never reach a real desktop.
if [ -n "${CORVANE_DISPLAY_FILE:-}" ] && [ -s "$CORVANE_DISPLAY_FILE" ]; then
    DISPLAY=":$(cat "$CORVANE_DISPLAY_FILE")"
    export DISPLAY
fi
if command -v wine64 >/dev/null 2>&1; then
    exec wine64 "$@"
elif [ -x /usr/lib/wine/wine64 ]; then
    exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
