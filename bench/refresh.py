"""What one refresh of the page costs the service: GET /processes, then GET /process-facts.

    python3 bench/refresh.py [--count 5000] [--refreshes 60] [--service build/corvane]
                             [--writers N [--writer-threads 8]]

Grows the benchmark's herd of idle processes, starts its own service on 127.0.0.1 (port
CORVANE_PORT, 5000 when unset), measures the service's own CPU time (from /proc) around each
request of a run of refreshes, and ends every process it started by pid. With --writers, N of
the processes are busy ones (bench/idle/writers.cpp) that have CPU time and storage traffic
between any two refreshes, which then come 1.2 s apart, so that every refresh reads all their
figures again: the facts' costliest case. Run it as bench/run.sh runs bench.py: inside private
network and pid namespaces, after the bench preset has built the herd. Writes the table to
bench/results/refresh-latest.md too.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import processes
from harness.client import Connection
from harness.processes import Herd
from harness.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


WRITER_CYCLE = 1.2  # seconds between refreshes with writers: more than one writer's cycle


def per_request(service, rounds, paths, pause=0.0):
    """The service's CPU and wall milliseconds per request of each path, over `rounds` rounds
    of `paths` in order on one connection, each after `pause` seconds. CPU is read around each
    request: /proc counts it in clock ticks, whose rounding evens out over the rounds."""
    cpu = {path: 0.0 for path in paths}
    wall = {path: 0.0 for path in paths}
    with Connection(timeout=60) as connection:
        for _ in range(rounds):
            time.sleep(pause)
            for path in paths:
                cpu0 = service.cpu_seconds()
                t0 = time.perf_counter()
                status, _ = connection.get(path)
                wall[path] += time.perf_counter() - t0
                cpu[path] += service.cpu_seconds() - cpu0
                if status != 200:
                    raise RuntimeError(f"{path} answered {status}")
    return ({path: 1e3 * value / rounds for path, value in cpu.items()},
            {path: 1e3 * value / rounds for path, value in wall.items()})


def start_writers(args, folder):
    writers = processes.start(
        [os.path.join(args.tools, "writers"), str(args.writers), str(args.writer_threads), folder,
         str(processes.SLEEPER_LIFETIME)], stdout=subprocess.PIPE, text=True)
    for line in writers.stdout:
        if line.startswith("ready"):
            return
    raise RuntimeError("the writers did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=5000, help="idle processes to add")
    parser.add_argument("--refreshes", type=int, default=60)
    parser.add_argument("--writers", type=int, default=0, help="busy processes among them")
    parser.add_argument("--writer-threads", type=int, default=8, help="threads of each writer")
    parser.add_argument("--service", default=os.environ.get("CORVANE_BIN", os.path.join(ROOT, "build", "corvane")))
    parser.add_argument("--tools", default=os.environ.get("BENCH_TOOLS", os.path.join(ROOT, "build-bench")))
    args = parser.parse_args()
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda signum, _: (processes.end_everything(), sys.exit(128 + signum)))
    undo = processes.ensure_limits(args.count)
    herd = Herd(args.tools)
    # On the build's disk: a memory file system counts no storage traffic.
    writing = tempfile.mkdtemp(prefix="corvane-writers-", dir=args.tools)
    try:
        if args.writers:
            start_writers(args, writing)
        herd.grow_to(args.count - args.writers)
        log_path = os.path.join(tempfile.gettempdir(), "corvane-refresh-service.log")
        with Service(args.service, log_path) as service:
            # Warm the caches a refresh relies on (program files, account names, kept stat files).
            paths = ["/processes", "/process-facts"]
            per_request(service, 3, paths)
            pause = WRITER_CYCLE if args.writers else 0.0
            cpu, wall = per_request(service, args.refreshes, paths, pause)
        writers = f" ({args.writers} writers of {args.writer_threads} threads)" if args.writers else ""
        lines = [
            f"{processes.process_count()} processes{writers}, {args.refreshes} refreshes, "
            f"{time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC",
            "",
            "| request | service CPU per request | wall per request |",
            "|---|---|---|",
            *(f"| GET {path} | {cpu[path]:.2f} ms | {wall[path]:.2f} ms |" for path in paths),
            f"| one refresh (both) | {sum(cpu.values()):.2f} ms | {sum(wall.values()):.2f} ms |",
        ]
        print("\n".join(lines))
        with open(os.path.join(HERE, "results", "refresh-latest.md"), "w") as out:
            out.write("# One refresh of the application view\n\n" + "\n".join(lines) + "\n")
    finally:
        herd.close()
        processes.end_everything()
        shutil.rmtree(writing, ignore_errors=True)
        undo()


if __name__ == "__main__":
    sys.exit(main())
