#!/usr/bin/env bash
# The benchmark's one command: installs what it needs, builds its helpers, runs bench/bench.py.
#
#   bash bench/run.sh [path/to/corvane] [bench.py options]
#
# CORVANE_BIN (or the first argument) picks the service, build/corvane (Release) by default;
# CORVANE_WINDOWS_BIN the Windows build, build-windows/corvane.exe by default; BENCH_TOOLS the
# folder for the bench's own programs, build-bench/bench-tools by default.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ $# -gt 0 && $1 != --* ]]; then
    CORVANE_BIN=$1
    shift
fi
export CORVANE_BIN=${CORVANE_BIN:-$root/build/corvane}
export CORVANE_WINDOWS_BIN=${CORVANE_WINDOWS_BIN:-$root/build-windows/corvane.exe}
export BENCH_TOOLS=${BENCH_TOOLS:-$root/build-bench/bench-tools}

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

packages=(wrk python3 python3-psutil procps iproute2 util-linux strace linux-perf g++ gcc)
if [[ ! -x $CORVANE_BIN ]]; then
    packages+=(cmake ninja-build libboost-dev nlohmann-json3-dev)
fi
if [[ -e $CORVANE_WINDOWS_BIN ]]; then
    packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64)
fi
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "[bench] installing ${missing[*]}" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if [[ ! -x $CORVANE_BIN ]]; then
    if [[ $CORVANE_BIN != "$root/build/corvane" ]]; then
        echo "[bench] $CORVANE_BIN does not exist" >&2
        exit 1
    fi
    echo "[bench] building build/corvane (Release)" >&2
    if [[ ! -f $root/build/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >&2
    fi
    cmake --build "$root/build" --target corvane >&2
fi

mkdir -p "$BENCH_TOOLS"
flags=(-std=c++23 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
g++ "${flags[@]}" -o "$BENCH_TOOLS/floor" "$here/floor.cpp"
g++ "${flags[@]}" -I"$root/backend" -o "$BENCH_TOOLS/json_share" "$here/json_share.cpp" \
    "$root/backend/json/writer.cpp"
gcc -O2 -Wall -Wextra -o "$BENCH_TOOLS/sleeper" "$here/sleeper.c"
if [[ -e $CORVANE_WINDOWS_BIN ]] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    x86_64-w64-mingw32-g++-posix "${flags[@]}" -static -municode -DUNICODE -D_UNICODE \
        -o "$BENCH_TOOLS/win_floor.exe" "$here/win_floor.cpp" -lpsapi -ladvapi32
    x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -static -o "$BENCH_TOOLS/win_sleeper.exe" "$here/sleeper.c"
fi

# As root the run gets a network namespace of its own, so its 127.0.0.1:5000 cannot meet a
# service that someone else started on this machine; BENCH_NETNS=0 uses the shared loopback.
command=(/usr/bin/python3 "$here/bench.py" "$@")
if [[ ${BENCH_NETNS:-1} == 1 && $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    echo "[bench] private network namespace: its own loopback 127.0.0.1" >&2
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "${command[@]}"
fi
exec "${command[@]}"
