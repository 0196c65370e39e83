#!/usr/bin/env bash
# Runs a Windows test program through wine-run.sh, its output kept in a file and handed on when
# it ends. A console host that Wine starts for one of the program's children can outlive it and
# hold every descriptor it inherited open: ctest, and whatever reads ctest's output, would then
# wait for those pipes until a timeout. So the program gets none of them.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
trap 'exit 1' INT TERM
for fd in $(ls /proc/$$/fd); do
    [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ] && eval "exec $fd>&-" 2>/dev/null
done
status=0
"$(dirname "$0")/wine-run.sh" "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit "$status"
