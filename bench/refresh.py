"""What one refresh of the page costs the service: GET /processes, then GET /process-facts.

    python3 bench/refresh.py [--count 5000] [--refreshes 40] [--service build/corvane]

Spawns its own idle processes (the listing benchmark's sleeper), starts its own service on
127.0.0.1:5000, measures the service's own CPU time (from /proc) over a run of listings alone
and over a run of refreshes, and ends every process it started by pid. Run it as bench/run.sh
runs bench.py: inside a private network namespace, after bench/run.sh has built the sleeper.
"""
import argparse
import http.client
import os
import signal
import sys
import time

import bench

HERE = os.path.dirname(os.path.abspath(__file__))


def service_cpu_ms(pid, requests, paths):
    """The service's CPU milliseconds per round of `paths`, and wall milliseconds per path."""
    conn = http.client.HTTPConnection(bench.HOST, bench.PORT, timeout=60)
    walls = {path: 0.0 for path in paths}
    user0, sys0 = bench.cpu_of(pid)
    for _ in range(requests):
        for path in paths:
            t0 = time.perf_counter()
            conn.request("GET", path)
            answer = conn.getresponse()
            answer.read()
            walls[path] += time.perf_counter() - t0
            if answer.status != 200:
                raise RuntimeError(f"{path} answered {answer.status}")
    user1, sys1 = bench.cpu_of(pid)
    conn.close()
    return (1e3 * ((user1 - user0) + (sys1 - sys0)) / requests,
            {path: 1e3 * wall / requests for path, wall in walls.items()})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=5000, help="idle processes to add")
    parser.add_argument("--refreshes", type=int, default=40)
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
        service_cpu_ms(service.pid, 3, ["/processes", "/process-facts"])
        listing, listing_walls = service_cpu_ms(service.pid, args.refreshes, ["/processes"])
        refresh, refresh_walls = service_cpu_ms(service.pid, args.refreshes, ["/processes", "/process-facts"])
        print(f"{bench.process_count()} processes, {args.refreshes} rounds each")
        print("| round | service CPU per round | wall per request |")
        print("|---|---|---|")
        print(f"| GET /processes | {listing:.2f} ms | {listing_walls['/processes']:.2f} ms |")
        print(f"| GET /processes + GET /process-facts | {refresh:.2f} ms | "
              f"{refresh_walls['/processes']:.2f} ms + {refresh_walls['/process-facts']:.2f} ms |")
        print(f"| the facts alone (difference) | {refresh - listing:.2f} ms | |")
    finally:
        bench.end_everything()
        undo()


if __name__ == "__main__":
    sys.exit(main())
