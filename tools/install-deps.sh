#!/usr/bin/env bash
# Installs the Debian packages that the given parts of the work need, and only the missing
# ones: build (Linux service and tests), windows (cross-build and Wine), browser (page tests),
# fuzz (libFuzzer programs: they need clang 16, as Debian 12's default clang 14 cannot build them),
# bench (the listing benchmark's other readers and its optional profiling).
set -euo pipefail

declare -A wanted=(
    [build]="build-essential cmake ninja-build git pkg-config libboost-dev nlohmann-json3-dev libgtest-dev googletest curl ca-certificates procps wrk"
    [windows]="g++-mingw-w64-x86-64-posix wine wine64 jq librsvg2-bin icoutils nsis xvfb osslsigncode openssl"
    [browser]="chromium fonts-dejavu-core"
    [fuzz]="clang-16 libclang-rt-16-dev"
    [bench]="python3 python3-psutil iproute2 util-linux strace linux-perf"
)

missing=()
for part in "$@"; do
    for package in ${wanted[$part]:?unknown part $part}; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
done
# Node.js may come from elsewhere than Debian (its npm then ships with it); only ask Debian
# for it when neither command is there.
if [[ " $* " == *" browser "* ]]; then
    command -v node >/dev/null 2>&1 || missing+=(nodejs)
    command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
