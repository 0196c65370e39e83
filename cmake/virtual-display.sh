#!/bin/sh
# One virtual X display (Debian's Xvfb) for the whole Windows suite, so that Wine's X11 driver
# can show the test programs' windows. "start FILE" starts it and writes its number into FILE
# (and its process id into FILE.pid); "stop FILE" ends that one process. wine-run.sh points
# DISPLAY at it when CORVANE_DISPLAY_FILE names FILE.
set -e
file="$2"
case "$1" in
start)
    command -v Xvfb >/dev/null 2>&1 ||
        { echo "Xvfb is missing: bash tools/install-deps.sh windows" >&2; exit 1; }
    rm -f "$file" "$file.pid"
    # -displayfd picks a free display number and writes it once the server accepts clients.
    # Detached from ctest's pipes, which ctest would otherwise wait on. Only the abstract
    # socket is offered: a socket file in /tmp/.X11-unix can be swept away by another display's
    # clean-up while the suite runs, and a private network namespace keeps the abstract one to
    # itself.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix 3>"$file" \
        >/dev/null 2>&1 </dev/null &
    echo $! >"$file.pid"
    tries=0
    while [ ! -s "$file" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { echo "Xvfb did not start" >&2; exit 1; }
        kill -0 "$(cat "$file.pid")" 2>/dev/null || { echo "Xvfb exited" >&2; exit 1; }
        sleep 0.1
    done
    echo "virtual display :$(cat "$file")"
    ;;
stop)
    [ -s "$file.pid" ] && kill "$(cat "$file.pid")" 2>/dev/null || true
    rm -f "$file" "$file.pid"
    ;;
*) echo "usage: $0 start|stop FILE" >&2; exit 2 ;;
esac
