"""What one refresh of the page costs the service: GET /processes, then GET /process-facts.

    python3 bench/refresh.py [--count 5000] [--refreshes 60] [--service build/corvane]

Spawns its own idle processes (the listing benchmark's sleeper), starts its own service on
127.0.0.1:5000, measures the service's own CPU time (from /proc) around each request of a run
of refreshes, and ends every process it started by pid. Run it as bench/run.sh runs bench.py:
inside a private network namespace, after bench/run.sh has built the sleeper. Writes the table
to bench/results/refresh-latest.md too.
"""
import argparse
import http.client
import os
import signal
import sys
import time

import bench

HERE = os.path.dirname(os.path.abspath(__file__))


def per_request(pid, rounds, paths):
    """The service's CPU and wall milliseconds per request of each path, over `rounds` rounds
    of `paths` in order on one connection. CPU is read around each request: /proc counts it in
    clock ticks, whose rounding evens out over the rounds."""
    conn = http.client.HTTPConnection(bench.HOST, bench.PORT, timeout=60)
    cpu = {path: 0.0 for path in paths}
    wall = {path: 0.0 for path in paths}
    for _ in range(rounds):
        for path in paths:
            user0, sys0 = bench.cpu_of(pid)
            t0 = time.perf_counter()
            conn.request("GET", path)
            answer = conn.getresponse()
            answer.read()
            wall[path] += time.perf_counter() - t0
            user1, sys1 = bench.cpu_of(pid)
            cpu[path] += (user1 - user0) + (sys1 - sys0)
            if answer.status != 200:
                raise RuntimeError(f"{path} answered {answer.status}")
    conn.close()
    return ({path: 1e3 * value / rounds for path, value in cpu.items()},
            {path: 1e3 * value / rounds for path, value in wall.items()})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=5000, help="idle processes to add")
    parser.add_argument("--refreshes", type=int, default=60)
    parser.add_argument("--service", default=os.environ.get("CORVANE_BIN", os.path.join(bench.ROOT, "build", "corvane")))
    parser.add_argument("--tools", default=os.environ.get("BENCH_TOOLS", os.path.join(bench.ROOT, "build-bench", "bench-tools")))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, bench.on_signal)
    signal.signal(signal.SIGINT, bench.on_signal)
    undo = bench.ensure_limits(args.count)
    folder, sleeper = bench.prepare_sleeper(args.tools)
    try:
        pool = []
        bench.spawn_sleepers(sleeper, args.count, pool)
        service, _ = bench.start_service(args.service, os.path.join(folder, "service.log"))
        # Warm the caches a refresh relies on (program files, account names, kept stat files).
        paths = ["/processes", "/process-facts"]
        per_request(service.pid, 3, paths)
        cpu, wall = per_request(service.pid, args.refreshes, paths)
        lines = [
            f"{bench.process_count()} processes, {args.refreshes} refreshes, "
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
        bench.end_everything()
        undo()


if __name__ == "__main__":
    sys.exit(main())
