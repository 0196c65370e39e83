#!/bin/sh
# The Windows suite's virtual display: "start DIR" runs Xvfb on a free display number and
# writes it to DIR/display, "stop DIR" ends that Xvfb by the pid it left in DIR/xvfb.pid.
# Only the abstract socket is offered (no TCP, no file in /tmp/.X11-unix), so neither another
# display's clean-up nor a network namespace of its own gets in the way.
set -eu
action=$1
dir=$2
mkdir -p "$dir"
case $action in
start)
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix \
        3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    tries=0
    until [ -s "$dir/display" ]; do
        kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
        tries=$((tries + 1))
        [ $tries -lt 600 ] || { echo "Xvfb gave no display within a minute" >&2; exit 1; }
        sleep 0.1
    done
    echo "virtual display :$(cat "$dir/display")"
    ;;
stop)
    [ -s "$dir/xvfb.pid" ] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -f "$dir/xvfb.pid" "$dir/display"
    ;;
esac
