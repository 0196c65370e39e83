#!/usr/bin/env bash
# Finds names that would clash in the presets' unity batches, whichever files end up together:
# compiles every target's files as one batch, for Linux and for Windows, syntax only, and lists
# the compilers' errors. A clash shows as "redefinition of ..." or an ambiguous call between two
# files' file-scope names; the fix is one shared helper, or SKIP_UNITY_BUILD_INCLUSION with the
# reason beside the target. Nothing is linked or run; the folders are build-unity-check*/.
#   bash tools/unity-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs each compile with -fsyntax-only and leaves an empty object, and skips each link, leaving
# an empty file, so the build goes on to every target; the configure step's own test compiles
# do not go through it.
launcher="$PWD/build-unity-check.launcher"
cat >"$launcher" <<'LAUNCHER'
#!/bin/sh
out=
prev=
compile=
for arg; do
    [ "$prev" = -o ] && out=$arg
    [ "$arg" = -c ] && compile=yes
    prev=$arg
done
[ -z "$compile" ] || "$@" -fsyntax-only || exit
: >"$out"
LAUNCHER
chmod +x "$launcher"
trap 'rm -f "$launcher"' EXIT

status=0
check() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DCORVANE_WERROR=ON -DCMAKE_UNITY_BUILD=ON \
        -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
        -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" "$@" >/dev/null
    # Steps that run what was built fail on the empty files; only the compilers' errors count.
    local errors
    errors=$(ninja -C "$dir" -k 0 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+: error:' | sort -u || true)
    if [ -n "$errors" ]; then
        echo "$errors"
        status=1
    fi
}
check build-unity-check
check build-unity-check-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
[ "$status" -ne 0 ] || echo "no clashes"
exit "$status"
