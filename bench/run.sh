#!/usr/bin/env bash
# The benchmark's one command: installs what it needs (tools/install-deps.sh), builds the service
# and the bench programs with the bench preset, and runs bench/bench.py in private network and pid
# namespaces, so its port on 127.0.0.1 and its process counts are its own.
#
#   bash bench/run.sh [bench.py options]      bash bench/run.sh --help lists them
#
# CORVANE_BIN picks another service executable (default build-bench/corvane); BENCH_JOBS the
# build's parallel jobs (default 6); BENCH_PID_ROOM the pids to keep free for the run (30000).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ $(id -u) -ne 0 ]]; then
    # Namespaces, the other user's idle processes and the raised process limits need root.
    exec sudo --preserve-env=CORVANE_BIN,BENCH_JOBS,BENCH_PID_ROOM bash "$0" "$@"
fi

wine=0
page=1
for option in "$@"; do
    [[ $option == --wine ]] && wine=1
    [[ $option == --page-rows= || $option == --help || $option == -h ]] && page=0
done
parts=(build bench)
((page)) && parts+=(browser)
((wine)) && parts+=(windows)
bash "$root/tools/install-deps.sh" "${parts[@]}" >&2

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-6}" >&2
if ((wine)); then
    cmake --preset bench-windows >/dev/null
    cmake --build --preset bench-windows -j "${BENCH_JOBS:-6}" >&2
fi
if ((page)); then
    BENCH_NODE=$(bash "$root/tests/browser/node.sh")
    export BENCH_NODE
fi

# The idle processes take pids in the machine's pid space as well as in the run's own, so the
# machine's pid_max must leave room for them beside everything else running; raised for this run
# only, when it is short.
pid_max=/proc/sys/kernel/pid_max
old_pid_max=$(<"$pid_max")
threads=$(awk '{ split($4, n, "/"); print n[2] }' /proc/loadavg)
need=$((threads + ${BENCH_PID_ROOM:-30000}))
if ((need > old_pid_max)); then
    echo "$need" >"$pid_max"
    trap 'echo "$old_pid_max" >"$pid_max"' EXIT
    echo "[bench] raised $pid_max from $old_pid_max to $need for this run" >&2
fi

unshare --net --pid --fork --mount-proc \
    sh -c 'ip link set lo up && exec "$0" "$@"' /usr/bin/python3 "$here/bench.py" "$@"
