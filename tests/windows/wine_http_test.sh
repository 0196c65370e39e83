#!/bin/sh
# corvane.exe under Wine answers /health, /processes and /terminate to a client on Linux.
# Usage: wine_http_test.sh CORVANE_EXE TEST_CHILD_EXE WINE_RUN [PREFIX]
# It ends only what it started: its two Wine processes by pid, then its own prefix's wineserver.
set -u

service_exe=$1
child_exe=$2
wine_run=$3
WINEPREFIX=${4:-${CORVANE_WINEPREFIX:-$(dirname "$service_exe")/wineprefix}}
export WINEPREFIX
export CORVANE_NO_BROWSER=1
port=5000
base=http://127.0.0.1:$port
work=$(mktemp -d)
service_pid=
child_pid=

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/service.err" ]; then
        echo "--- corvane.exe stderr:" >&2
        cat "$work/service.err" >&2
    fi
    exit 1
}

cleanup() {
    for pid in $service_pid $child_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

command -v curl >/dev/null || fail "curl is needed"
command -v jq >/dev/null || fail "jq is needed"

# curl's exit code 7 means nothing accepted the connection.
curl -s -o /dev/null --max-time 2 "$base/"
[ $? -eq 7 ] || fail "port $port on 127.0.0.1 is already in use; stop whatever listens there"

# ask METHOD PATH [BODY]: the answer's body in $work/body, its status in $status.
ask() {
    if [ $# -gt 2 ]; then
        status=$(curl -s -o "$work/body" -w '%{http_code}' --max-time 20 -X "$1" \
            -H "Host: 127.0.0.1:$port" -H 'Content-Type: application/json' --data "$3" "$base$2")
    else
        status=$(curl -s -o "$work/body" -w '%{http_code}' --max-time 20 -X "$1" \
            -H "Host: 127.0.0.1:$port" "$base$2")
    fi
}

"$wine_run" "$service_exe" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
"$wine_run" "$child_exe" >/dev/null 2>&1 &
child_pid=$!

tries=0
until curl -s -o /dev/null --max-time 2 "$base/health"; do
    kill -0 "$service_pid" 2>/dev/null || fail "corvane.exe ended before it answered"
    tries=$((tries + 1))
    [ $tries -lt 120 ] || fail "corvane.exe did not answer within a minute"
    sleep 0.5
done

ask GET /health
[ "$status" = 200 ] || fail "/health answered $status"
jq -e '.ok == true and (.cpu | type) == "number" and (.mem | type) == "number"
       and .version == "v1.0.0 EARLY ACCESS"' "$work/body" >/dev/null ||
    fail "/health answered $(cat "$work/body")"

# The HTTP surface: the page, the route misses, and the loopback guard.
ask GET /
[ "$status" = 200 ] || fail "/ answered $status"
ask GET /nope
[ "$status" = 404 ] && jq -e '.ok == false and .error == "Not Found"' "$work/body" >/dev/null ||
    fail "/nope answered $status $(cat "$work/body")"
ask POST /health '{}'
[ "$status" = 405 ] || fail "POST /health answered $status"
status=$(curl -s -o "$work/body" -w '%{http_code}' --max-time 20 -H "Host: evil.test:$port" "$base/health")
[ "$status" = 421 ] || fail "a foreign Host answered $status"
status=$(curl -s -o "$work/body" -w '%{http_code}' --max-time 20 -X POST -H "Host: 127.0.0.1:$port" \
    -H 'Origin: http://evil.test' --data '{}' "$base/terminate")
[ "$status" = 403 ] || fail "a foreign Origin answered $status"

# The port is held exclusively: a second instance fails to bind, finds the first (this
# account's, by the session's mark, since Wine's socket table names no owner) and exits non-zero;
# with the browser switched off it says where the first one is.
if "$wine_run" "$service_exe" >/dev/null 2>"$work/second.err"; then
    fail "a second corvane.exe started on the taken port"
fi
grep -q "^Corvane is already running at http://127.0.0.1:$port/\$" "$work/second.err" ||
    fail "a second corvane.exe did not find the first: $(cat "$work/second.err")"

# Wine starts the child a moment after its own process; wait for it to show in the listing.
tries=0
while :; do
    ask GET /processes
    [ "$status" = 200 ] || fail "/processes answered $status"
    jq -e 'type == "array"' "$work/body" >/dev/null || fail "/processes is no array"
    victim=$(jq -c '[.[] | select(.name == "test_child.exe")][0] // empty' "$work/body")
    [ -n "$victim" ] && break
    tries=$((tries + 1))
    [ $tries -lt 40 ] || fail "test_child.exe never showed in /processes"
    sleep 0.5
done
jq -e '[.[] | select(.name == "corvane.exe" and (.executable | test("corvane\\.exe$"; "i"))
         and .username != "" and .create_time > 0)] | length == 1' "$work/body" >/dev/null ||
    fail "/processes lacks corvane.exe with path, owner and start time"
service_record=$(jq -c '[.[] | select(.name == "corvane.exe")][0]' "$work/body")

request() { printf '%s\n' "$1" | jq -c '{pid, name, create_time, confirmed: true}'; }

ask POST /terminate "$(request "$service_record")"
[ "$status" = 403 ] || fail "/terminate of the service itself answered $status"
jq -e '.success == false and .error == "Blocked: protected process"' "$work/body" >/dev/null ||
    fail "/terminate of the service itself answered $(cat "$work/body")"

ask POST /terminate "$(request "$victim")"
[ "$status" = 200 ] || fail "/terminate of test_child.exe answered $status: $(cat "$work/body")"
jq -e '.success == true and .message == "Termination requested"' "$work/body" >/dev/null ||
    fail "/terminate of test_child.exe answered $(cat "$work/body")"
tries=0
while kill -0 "$child_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 60 ] || fail "test_child.exe still runs after its termination was requested"
    sleep 0.25
done
child_pid=
victim_pid=$(printf '%s\n' "$victim" | jq .pid)
ask GET /processes
jq -e --argjson pid "$victim_pid" 'all(.[]; .pid != $pid)' "$work/body" >/dev/null ||
    fail "test_child.exe is still listed after its termination"

echo "PASS: /health, /processes and /terminate over HTTP from Linux"
