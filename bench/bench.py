"""Corvane's listing benchmark: the service against the kept-descriptor floor, the path reader,
psutil and ps at growing process counts; many clients at once; low descriptor limits; the page.

Run through bench/run.sh, which installs and builds what this needs and gives the run private
network and pid namespaces. It spawns its own idle processes, starts its own service on
127.0.0.1 (port CORVANE_PORT, 5000 when unset), ends every process it started by pid, and
writes bench/results/latest.md.
The machine may be busy: every figure is the median of rounds taken in turn.
"""
import argparse
import datetime
import json
import os
import signal
import subprocess
import sys
import time

from harness import desktop, outside, processes, profiling, report, service, wine
from harness.processes import Herd, log
from harness.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PS_COMMAND = ["ps", "-eo", "pid,comm,user,lstart,time,rss"]


def run_json(argv, nofile=None, timeout=600, env=None):
    """Runs a reader and returns the JSON object on the last line it printed."""
    out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env,
                         preexec_fn=processes.descriptor_limit(nofile))
    for line in reversed(out.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"{argv[0]} printed no result: {out.stderr[-300:]}")


def ps_cpu(runs=3):
    """CPU time of the median of whole ps runs, from the rusage of the reaped child."""
    times = []
    for _ in range(runs):
        proc = subprocess.Popen(PS_COMMAND, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        times.append((usage.ru_utime, usage.ru_stime))
    user, system = sorted(times, key=sum)[len(times) // 2]
    return {"cpu_ms": 1e3 * (user + system), "user_ms": 1e3 * user, "sys_ms": 1e3 * system}


def contenders(args, svc, herd, floor, nofile=None):
    """What one round measures, by name: each call lists the machine's processes warm and
    returns the CPU time per listing. "outside" is the service against `floor` by the outside
    method (harness/outside.py)."""
    reader = lambda name: run_json([os.path.join(args.tools, name), "--seconds", str(args.seconds)], nofile)
    every = {
        "outside": lambda: outside.paired(svc, floor),
        "corvane": lambda: service.sequential(svc, herd, args.seconds),
        "kept_floor": lambda: reader("kept_floor"),
        "path_reader": lambda: reader("path_reader"),
        "psutil": lambda: run_json([sys.executable, os.path.join(HERE, "readers", "psutil_list.py"),
                                    str(args.seconds)]),
        "ps": ps_cpu,
    }
    return every if nofile is None else {k: every[k] for k in ("outside", "corvane", "kept_floor")}


def rounds_of(measures, count):
    """Every measure once per round, in an order that turns each round, so that a burst of other
    work on the machine falls on different contenders."""
    names = list(measures)
    rounds = []
    for r in range(count):
        turn = names[r % len(names):] + names[:r % len(names)]
        rounds.append({name: measures[name]() for name in turn})
    return rounds


def summary(rounds):
    """CPU ms per listing of each contender in each round, and the outside ratio, for the log."""
    if isinstance(rounds, dict):
        return {k: summary(v) for k, v in rounds.items()}
    return [{name: round(r.get("ratio") or r.get("cpu_ms") or 0, 3) for name, r in one.items()} for one in rounds]


def measure_count(args, count, herd, raw_dir):
    row = {"processes": processes.process_count()}
    log(f"{count} extra processes ({row['processes']} in all)")
    # A fresh service per count, so each peak resident set belongs to this count alone.
    with Service(args.corvane, os.path.join(raw_dir, "service.log")) as svc, outside.Floor(args.tools) as floor:
        row["rounds"] = rounds_of(contenders(args, svc, herd, floor), args.rounds)
        row["peak_sequential_kib"] = svc.peak_kib()
        log(f"  rounds {summary(row['rounds'])}")
        if row["rounds"][-1]["corvane"].get("status") != 200:
            return row
        row["at_once"] = [service.at_once(svc, n, args.seconds * 5) for n in args.clients]
        log(f"  at once {row['at_once']}")
        row["after_leaving"] = service.work_after_leaving(svc, max(args.clients))
        log(f"  after leaving {row['after_leaving']}")
        if args.profile and count == args.counts[-1]:
            row["profile"] = profiling.where_time_goes(args, svc, row, raw_dir)
    if "profile" in row:
        row["profile"]["one_arena"] = profiling.one_arena(args, herd, raw_dir)
    if count >= 1000:
        row["limits"] = {}
        for nofile in args.nofile:
            with Service(args.corvane, os.path.join(raw_dir, "service.log"), nofile=nofile) as svc, \
                    outside.Floor(args.tools, nofile) as floor:
                row["limits"][str(nofile)] = rounds_of(contenders(args, svc, herd, floor, nofile), args.rounds)
        log(f"  descriptor limits {summary(row['limits'])}")
    return row


def page_refreshes(args, raw_dir):
    """Chromium's main-thread time per refresh of the page at each row count."""
    script = os.path.join(ROOT, "tests", "browser", "bench", "refresh.mjs")
    env = dict(os.environ, CORVANE_EXE=args.corvane, BENCH_ROWS=",".join(map(str, args.page_rows)))
    with open(os.path.join(raw_dir, "page.log"), "w") as err:
        out = subprocess.run([args.node, script], env=env, stdout=subprocess.PIPE, stderr=err, text=True,
                             timeout=900, cwd=os.path.dirname(script))
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    return json.loads(lines[-1]) if lines else {"error": f"no result (exit {out.returncode}), see page.log"}


def commit():
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True)
    return head.stdout.strip() + (" with local changes" if dirty.stdout.strip() else "")


def options():
    numbers = lambda text: [int(v) for v in text.split(",") if v]
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--corvane", default=os.environ.get("CORVANE_BIN", os.path.join(ROOT, "build-bench", "corvane")))
    p.add_argument("--tools", default=os.environ.get("BENCH_TOOLS", os.path.join(ROOT, "build-bench")))
    p.add_argument("--counts", type=numbers, default=[1000, 5000, 20000], help="extra idle processes")
    p.add_argument("--seconds", type=float, default=2.0, help="length of each measured batch")
    p.add_argument("--rounds", type=int, default=5, help="rounds taken in turn; the median counts")
    p.add_argument("--desktop", type=int, default=300, help="idle processes of the ordinary desktop; 0 skips it")
    p.add_argument("--session", type=float, default=30.0, help="seconds of the page's own rhythm, for its CPU a minute")
    p.add_argument("--clients", type=numbers, default=[16, 64], help="clients at once, besides one")
    p.add_argument("--nofile", type=numbers, default=[4096, 20000], help="descriptor limits for the cost curve")
    p.add_argument("--starts", type=int, default=5)
    p.add_argument("--page-rows", type=numbers, default=[5000, 20000], help="rows for the page; empty to skip")
    p.add_argument("--node", default=os.environ.get("BENCH_NODE", "node"))
    p.add_argument("--profile", action="store_true", help="strace, perf and the allocator at the top count")
    p.add_argument("--wine", action="store_true", help="the Windows build under Wine")
    p.add_argument("--windows-build", default=os.path.join(ROOT, "build-bench-windows"))
    p.add_argument("--results", default=os.path.join(HERE, "results"))
    return p.parse_args()


def main():
    args = options()
    raw_dir = os.path.join(args.results, "raw")
    os.makedirs(raw_dir, exist_ok=True)
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda signum, _: (processes.end_everything(), sys.exit(128 + signum)))
    began = time.monotonic()
    res = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
           "machine": processes.machine(), "counts": args.counts, "clients": args.clients,
           "load": processes.load_average(),
           "nofile": args.nofile, "rounds": args.rounds, "rows": {},
           "service": {"binary": os.path.relpath(args.corvane, ROOT), "commit": commit()}}
    undo_limits = processes.ensure_limits(max(args.counts))
    herd = Herd(args.tools)
    try:
        res["start"] = service.start_figures(args.corvane, os.path.join(raw_dir, "service.log"), args.starts)
        log(f"start {res['start']}")
        if args.desktop:
            herd.grow_to(args.desktop)
            time.sleep(0.5)
            res["desktop"] = desktop.measure(args, raw_dir)
            log(f"desktop {report.summary_of_desktop(res['desktop'])}")
        for count in args.counts:
            herd.grow_to(count)
            time.sleep(0.5)
            try:
                res["rows"][str(count)] = measure_count(args, count, herd, raw_dir)
            except (OSError, RuntimeError, ValueError) as failure:
                # One count that could not be measured leaves its cells empty, not the whole run.
                log(f"  {count} extra processes not measured: {failure!r}")
                res["rows"][str(count)] = {"error": repr(failure)}
        herd.close()
        if args.page_rows:
            res["page"] = page_refreshes(args, raw_dir)
            log(f"page {res['page']}")
        if args.wine:
            res["wine"] = wine.row(args, raw_dir)
            log(f"wine {res['wine']}")
    finally:
        herd.close()
        processes.end_everything()
        undo_limits()
    res["duration_s"] = time.monotonic() - began
    res["load"] += processes.load_average()
    with open(os.path.join(raw_dir, "latest.json"), "w") as f:
        json.dump(res, f, indent=1)
    text = report.markdown(res)
    with open(os.path.join(args.results, "latest.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
