#!/usr/bin/env bash
# Builds and runs every test: Linux (Release, ASan+UBSan, TSan), the Windows build under Wine,
# the page in headless Chromium (against the service, then against corvane.exe under Wine) and
# a short run of each fuzz program. Stops once a stage fails.
#
# Both cores of a small machine stay busy: the fuzz build runs beside the release build and the
# start of the Windows build, which fills the idle ends of their last large files; the other
# builds run one after another, and each build's tests run while the next one compiles. Test
# stages still run one at a time, as each has a test of the default port 5000 (the others take
# ports of their own). The fuzz programs run last and alone: they run for a fixed time, so
# anything beside them would only cut the inputs they try. tools/stage-cost.sh shows what each
# stage costs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh build fuzz windows browser

# Background jobs get their own process group, so leaving early ends all of a job's programs.
set -m
logs=$(mktemp -d)
declare -A job_pid=()
end_jobs() {
    local pid
    for pid in "${job_pid[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
    rm -rf "$logs"
}
trap end_jobs EXIT

# stage TITLE COMMAND...: one step of the run. tools/stage-cost.sh names a file in
# CORVANE_STAGE_HOOK that replaces this to account each step's time.
stage() {
    printf '\n==== %s (%s) ====\n' "$1" "$(date +%T)"
    "${@:2}"
}
[ -z "${CORVANE_STAGE_HOOK:-}" ] || source "$CORVANE_STAGE_HOOK"

# build PRESET [OPTIONS...]: the options go to cmake --build.
configure_and_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$@"
}
build() { stage "$1: configure and build" configure_and_build "$@"; }
run_tests() { stage "$1: tests" ctest --preset "$1"; }
release_and_page_tests() {
    run_tests release
    stage "browser tests" bash tests/browser/run.sh build/corvane
}
# The page tests under Wine use the Windows suite's prefix, which its wine_prefix test sets up.
windows_and_wine_page_tests() {
    run_tests windows
    stage "browser tests against corvane.exe under Wine" \
        bash tests/browser/run-wine.sh build-windows/corvane.exe
}

# start NAME COMMAND...: runs COMMAND in the background, its output kept until finish NAME.
start() {
    local name=$1
    shift
    "$@" </dev/null >"$logs/$name" 2>&1 &
    job_pid[$name]=$!
}
finish() {
    local status=0
    wait "${job_pid[$1]}" || status=$?
    unset "job_pid[$1]"
    cat "$logs/$1"
    return "$status"
}

# Half the jobs each while two builds run, as many in all as one build runs on its own (Ninja:
# cores + 2).
half=$(($(nproc) / 2 + 1))
start fuzz_build build fuzz -j "$half"
build release -j "$half"
start test_lane release_and_page_tests
build windows -j "$half"
finish fuzz_build
finish test_lane
start test_lane windows_and_wine_page_tests
build asan
finish test_lane
start test_lane run_tests asan
build tsan
finish test_lane
run_tests tsan
run_tests fuzz
printf '\n==== all tests passed (%s) ====\n' "$(date +%T)"
