"""The psutil row: the same listing built with psutil and json.dumps, warm, in a loop.

Prints {"iterations", "cpu_ms", "user_ms", "sys_ms", "wall_ms", "records", "bytes"} per listing.
Usage: psutil_list.py [seconds]
"""
import json
import os
import sys
import time

import psutil

ATTRS = ["pid", "name", "exe", "username", "create_time", "cpu_times", "memory_info"]
VERDICT = {
    "risk_level": "CAUTION",
    "risk_msg": "Not identified with enough confidence. Research it before stopping it.",
    "critical": False,
    "confidence": "low",
}


def listing(baseline):
    total = psutil.virtual_memory().total
    records = []
    seen = {}
    for proc in psutil.process_iter(ATTRS):
        info = proc.info
        times, memory = info["cpu_times"], info["memory_info"]
        if times is None or memory is None:
            continue
        now = time.monotonic()
        used = times.user + times.system
        key = (info["pid"], info["create_time"])
        cpu = 0.0
        earlier = baseline.get(key)
        if earlier is not None and now > earlier[1]:
            cpu = 100.0 * (used - earlier[0]) / (now - earlier[1])
        seen[key] = (used, now)
        record = {
            "pid": info["pid"],
            "name": info["name"] or "unknown",
            "executable": info["exe"] or "",
            "username": info["username"] or "",
            "create_time": float(info["create_time"] or 0.0),
            "cpu": cpu,
            "mem": 100.0 * memory.rss / total,
        }
        record.update(VERDICT)
        records.append(record)
    baseline.clear()
    baseline.update(seen)
    records.sort(key=lambda r: (r["cpu"], r["mem"]), reverse=True)
    return records, json.dumps(records)


def main():
    min_seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    baseline = {}
    listing(baseline)
    start_cpu, start_times, start_wall = time.process_time(), os.times(), time.monotonic()
    iterations = 0
    while iterations < 2 or time.process_time() - start_cpu < min_seconds:
        records, text = listing(baseline)
        iterations += 1
    cpu = time.process_time() - start_cpu
    end_times = os.times()
    wall = time.monotonic() - start_wall
    print(json.dumps({
        "iterations": iterations,
        "cpu_ms": 1e3 * cpu / iterations,
        "user_ms": 1e3 * (end_times.user - start_times.user) / iterations,
        "sys_ms": 1e3 * (end_times.system - start_times.system) / iterations,
        "wall_ms": 1e3 * wall / iterations,
        "records": len(records),
        "bytes": len(text.encode()),
        "psutil": psutil.__version__,
    }))


if __name__ == "__main__":
    main()
