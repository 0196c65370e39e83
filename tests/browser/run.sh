#!/usr/bin/env bash
# Runs the real-browser tests against one service executable: tests/browser/run.sh path/to/corvane
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
    echo "usage: $0 path/to/corvane" >&2
    exit 2
fi
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
if [ ! -x "$exe" ]; then
    echo "not an executable: $exe" >&2
    exit 2
fi

chromium="${CORVANE_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
if [ -z "$chromium" ] || [ ! -x "$chromium" ]; then
    echo "Chromium not found: install Debian's chromium (apt-get install -y chromium) or set CORVANE_CHROMIUM" >&2
    exit 2
fi

cd "$here"
node="$("$here/node.sh")"

export CORVANE_EXE="$exe" CORVANE_CHROMIUM="$chromium"
# Each file's service takes a port of its own (support/port.mjs), so the files run side by side;
# the page's pure modules (unit/) need neither the service nor a browser.
exec "$node" --test --test-timeout=180000 unit/*.test.mjs test/*.test.mjs
