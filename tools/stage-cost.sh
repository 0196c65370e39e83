#!/usr/bin/env bash
# Times the full test command from a clean clone, on the CPUs CI has, and says what each stage
# cost: its wall time and the CPU seconds of every process it started (daemons such as
# wineserver and Xvfb included), read from a cgroup of its own.
#   bash tools/stage-cost.sh [CLONE_DIR]       # CPUs: CORVANE_CPUS, default 0,1
# Clones the committed HEAD of this checkout into CLONE_DIR (default build-cost/<time>, which
# stays for a look afterwards, its stages' raw figures in
# CLONE_DIR.stages), fetches the page tests' npm packages there, then runs
# tools/test.sh inside tools/leftovers.sh (private namespaces, /tmp of its own) under taskset.
# Needs root and the cgroup v1 cpuacct or the cgroup v2 hierarchy.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
clone="${1:-$here/build-cost/$(date +%Y%m%d-%H%M%S)}"
cpus="${CORVANE_CPUS:-0,1}"

if [ -f /sys/fs/cgroup/cpuacct/cpuacct.usage ]; then
    root=/sys/fs/cgroup/cpuacct
else
    [ -f /sys/fs/cgroup/cgroup.controllers ] || { echo "no cgroup for CPU accounting" >&2; exit 2; }
    root=/sys/fs/cgroup
fi
mkdir -p "$(dirname "$clone")"
group="$root/corvane-cost-$$"
mkdir "$group"
# Beside the clone, not in /tmp: the run gets a /tmp of its own.
results="$clone.stages"
hook="$clone.hook"
cleanup() {
    rmdir "$group"/* "$group" 2>/dev/null || true
    rm -f "$hook"
}
trap cleanup EXIT

# Replaces test.sh's stage(): each stage runs in a cgroup of its own, and its line goes to the
# results as TITLE|START|END|CPU_NS (the cgroup's usage, whatever the stage's processes became).
cat >"$hook" <<EOF
cost_root=$root
cost_group=$group
cost_results=$results
EOF
cat >>"$hook" <<'EOF'
cost_usage() {
    if [ -f "$1/cpuacct.usage" ]; then
        cat "$1/cpuacct.usage"
    else
        echo $(($(sed -n 's/^usage_usec //p' "$1/cpu.stat") * 1000))
    fi
}
stage() {
    printf '\n==== %s (%s) ====\n' "$1" "$(date +%T)"
    local own home start status=0
    own="$(mktemp -u "$cost_group/stage-XXXXXX")"
    mkdir "$own"
    home="$cost_root$(sed -n 's/^[0-9]*:\(cpuacct\|cpu,cpuacct\|\):\(.*\)/\2/p' /proc/$BASHPID/cgroup | head -n 1)"
    start=$(date +%s.%N)
    echo "$BASHPID" >"$own/cgroup.procs"
    "${@:2}" || status=$?
    echo "$BASHPID" >"$home/cgroup.procs"
    echo "$1|$start|$(date +%s.%N)|$(cost_usage "$own")" >>"$cost_results"
    return "$status"
}
EOF

git clone --quiet --no-hardlinks "$here" "$clone"
bash "$clone/tests/browser/node.sh" >/dev/null
begin=$(date +%s.%N)
status=0
CORVANE_STAGE_HOOK="$hook" taskset -c "$cpus" bash "$clone/tools/leftovers.sh" || status=$?
end=$(date +%s.%N)

echo
echo "==== cost per stage on CPUs $cpus ($(date -u +%F) $(git -C "$clone" rev-parse --short HEAD)) ===="
printf '%-50s %8s %8s %8s\n' stage "from s" "wall s" "CPU s"
sort -t '|' -k2 -n "$results" | awk -F '|' -v begin="$begin" '
    { printf "%-50s %8.0f %8.0f %8.0f\n", $1, $2 - begin, $3 - $2, $4 / 1e9; cpu += $4 }
    END { printf "%-50s %8s %8s %8.0f\n", "all stages", "", "", cpu / 1e9 }'
awk -v begin="$begin" -v end="$end" 'BEGIN { printf "%-50s %8s %8.0f\n", "the whole command", "", end - begin }'
exit "$status"
