#!/usr/bin/env bash
# The full soak: the Release build's soak test for SECONDS (60 unless given) of mixed load,
# held to flat memory and quick health answers as well. The test command runs a short one.
#
#   bash tools/soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release
CORVANE_SOAK_SECONDS=${1:-60} build/tests/corvane_tests --gtest_filter='soak.*'
