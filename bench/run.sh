#!/usr/bin/env bash
# The benchmark's one command: installs what it needs (tools/install-deps.sh), builds the service
# and the bench programs with the bench preset, and runs bench/bench.py in private network and pid
# namespaces, so its 127.0.0.1:5000 and its process counts are its own.
#
#   bash bench/run.sh [bench.py options]      bash bench/run.sh --help lists them
#
# CORVANE_BIN picks another service executable (default build-bench/corvane); BENCH_JOBS the
# build's parallel jobs (default 6).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ $(id -u) -ne 0 ]]; then
    # Namespaces, the other user's idle processes and the raised process limits need root.
    exec sudo --preserve-env=CORVANE_BIN,BENCH_JOBS bash "$0" "$@"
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

exec unshare --net --pid --fork --mount-proc \
    sh -c 'ip link set lo up && exec "$0" "$@"' /usr/bin/python3 "$here/bench.py" "$@"
