#!/usr/bin/env bash
# Runs a command (by default the full test command) with a /tmp and /dev/shm of its own, in a
# private network, pid and mount namespace, then lists whatever it left in them. Both start
# empty and nothing else writes there, so every entry listed is the command's own leftover.
#   bash tools/leftovers.sh                       # bash tools/test.sh
#   bash tools/leftovers.sh ctest --preset release
# Needs root (unshare). The page tests install their npm packages from the cache inside the
# namespace, so run `bash tests/browser/node.sh` once outside it first. Exits with the command's
# status, or 3 when the command passed but left something behind.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- bash tools/test.sh

# The inner script: $@ is the command.
inner='
set -u
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /dev/shm
ip link set lo up
status=0
npm_config_offline=true "$@" </dev/null || status=$?
left=$(find /tmp /dev/shm -mindepth 1 -maxdepth 1 | sort)
echo
echo "==== left behind in /tmp and /dev/shm (command exit status $status) ===="
[ -n "$left" ] || echo "nothing"
echo "$left" | while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    printf "%8s  %s\n" "$(du -sh "$entry" 2>/dev/null | cut -f1)" "$entry"
    # A folder: its first entries, so a leftover can be traced to the test that made it.
    [ -d "$entry" ] && find "$entry" -mindepth 1 -maxdepth 2 | sort | head -n 5 | sed "s/^/            /"
done
[ "$status" -eq 0 ] || exit "$status"
[ -z "$left" ] || exit 3
'
exec unshare --net --pid --fork --mount-proc --mount sh -c "$inner" leftovers "$@"
