#!/usr/bin/env bash
# Builds the service (Release) and runs it with the options given (corvane --help lists them);
# it opens the browser at http://127.0.0.1:5000/, or at the port of --port or CORVANE_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target corvane
exec ./build/corvane "$@"
