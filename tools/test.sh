#!/usr/bin/env bash
# Builds and runs every test: Linux (Release, then ASan+UBSan, then TSan), a short run of each
# fuzz program, the Windows build under Wine, and the page in headless Chromium. Stops at the
# first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh build fuzz windows browser

stage() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

for preset in release asan tsan fuzz windows; do
    stage "$preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    stage "$preset: tests"
    ctest --preset "$preset"
done

stage "browser tests"
bash tests/browser/run.sh build/corvane
stage "browser tests against corvane.exe under Wine"
bash tests/browser/run-wine.sh build-windows/corvane.exe
stage "all tests passed"
