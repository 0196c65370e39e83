"""The service under test: starting it, and the ways its listing is asked for."""
import json
import os
import statistics
import threading
import time

from . import processes
from .client import PORT, Connection, wait_port_free
from .processes import cpu_of, start


class Service:
    """One service started for a measurement, with CORVANE_NO_BROWSER=1 and an optional
    descriptor limit; `timing` holds the time to listening and to its first /health answer."""

    def __init__(self, binary, log_path, nofile=None, env=None):
        if not wait_port_free(30):
            raise SystemExit(f"port {PORT} on 127.0.0.1 is in use by another program; stop it and run again")
        environment = dict(os.environ, CORVANE_NO_BROWSER="1", **(env or {}))
        with open(log_path, "ab") as out:
            t0 = time.perf_counter()
            self.proc = start([binary], nofile=nofile, env=environment, stdout=out, stderr=out)
        self.pid = self.proc.pid
        listening = None
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{binary} exited with {self.proc.returncode} before answering; see {log_path}")
            if time.perf_counter() - t0 > 30:
                raise RuntimeError(f"{binary} gave no /health answer within 30 s")
            try:
                connection = Connection(timeout=5)
            except OSError:
                time.sleep(0.0002)
                continue
            listening = listening or time.perf_counter() - t0
            with connection:
                status, _ = connection.get("/health")
            if status == 200:
                self.timing = {"listening_ms": 1e3 * listening, "first_health_ms": 1e3 * (time.perf_counter() - t0)}
                return

    def cpu_seconds(self):
        return sum(cpu_of(self.pid))

    def peak_kib(self):
        return processes.status_kib(self.pid, "VmHWM")

    def stop(self):
        processes.end([self.proc])
        wait_port_free(10)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def sequential(service, herd, seconds):
    """Keep-alive GET /processes one after another for about `seconds`: the service's own CPU per
    request (so HTTP work is in and client time is out) and each request's latency."""
    with Connection() as c:
        status, body = c.get("/processes")
        if status != 200:
            return {"status": status, "error": body[:200].decode(errors="replace")}
        t0 = time.perf_counter()
        c.get("/processes")
        n = max(10, min(3000, int(seconds / max(time.perf_counter() - t0, 1e-6))))
        user0, sys0 = cpu_of(service.pid)
        latencies = []
        for _ in range(n):
            t = time.perf_counter()
            status, body = c.get("/processes")
            latencies.append(time.perf_counter() - t)
        user1, sys1 = cpu_of(service.pid)
    records = json.loads(body)
    ours = [r for r in records if r.get("pid") in herd.pids]
    return {
        "status": status, "requests": n, "records": len(records), "bytes": len(body),
        "cpu_ms": 1e3 * (user1 - user0 + sys1 - sys0) / n,
        "user_ms": 1e3 * (user1 - user0) / n, "sys_ms": 1e3 * (sys1 - sys0) / n,
        "p50_ms": 1e3 * percentile(latencies, 50), "p99_ms": 1e3 * percentile(latencies, 99),
        "long_names": sum(1 for r in ours if r.get("name") == processes.SLEEPER_NAME),
        "other_user": sum(1 for r in ours if r.get("pid") in herd.other_user_pids
                          and r.get("username") == processes.OTHER_USER),
    }


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q / 100 * len(ordered)))]


def _at_once(clients, until_first=None):
    """Sends one GET /processes on each of `clients` connections at the same moment; returns the
    latencies of those answered. With `until_first`, the event is set at the first answer."""
    barrier = threading.Barrier(len(clients) + 1)
    latencies = [None] * len(clients)

    def one(i):
        barrier.wait()
        t0 = time.perf_counter()
        try:
            clients[i].send("/processes")
            status, _ = clients[i].receive()
        except OSError:
            return
        if status == 200:
            latencies[i] = time.perf_counter() - t0
            if until_first:
                until_first.set()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(clients))]
    for t in threads:
        t.start()
    barrier.wait()
    return threads, latencies


def at_once(service, count, budget_seconds, min_rounds=2, max_rounds=8):
    """Rounds of `count` clients asking at the same moment: latency percentiles over all answers,
    the service's CPU per answered request, and its peak resident set over the rounds."""
    processes.reset_peak(service.pid)
    latencies = []
    cpu0 = service.cpu_seconds()
    t0 = time.monotonic()
    rounds = 0
    while rounds < min_rounds or (rounds < max_rounds and time.monotonic() - t0 < budget_seconds):
        # Fresh connections each round: one that waited idle through a long round would have
        # met the service's idle timeout.
        clients = [Connection() for _ in range(count)]
        threads, answered = _at_once(clients)
        for t in threads:
            t.join()
        for c in clients:
            c.close()
        latencies += [v for v in answered if v is not None]
        rounds += 1
    cpu = service.cpu_seconds() - cpu0
    return {"clients": count, "rounds": rounds, "answered": len(latencies), "asked": rounds * count,
            "p50_ms": 1e3 * percentile(latencies, 50) if latencies else None,
            "p99_ms": 1e3 * percentile(latencies, 99) if latencies else None,
            "cpu_ms": 1e3 * cpu / max(1, len(latencies)), "peak_kib": service.peak_kib()}


def work_after_leaving(service, count, quiet_seconds=1.0, limit_seconds=120.0):
    """`count` clients ask at once and all hang up when the first answer arrives; then the
    service's CPU time is polled every 5 ms until it stays still for `quiet_seconds`. The figure
    is the time from the hang-up to the last moment the service's CPU time grew."""
    clients = [Connection() for _ in range(count)]
    first = threading.Event()
    threads, _ = _at_once(clients, until_first=first)
    first.wait(limit_seconds)
    for c in clients:
        c.close()
    left = time.monotonic()
    for t in threads:
        t.join()
    last_cpu, last_change = service.cpu_seconds(), left
    while time.monotonic() - last_change < quiet_seconds and time.monotonic() - left < limit_seconds:
        time.sleep(0.005)
        cpu = service.cpu_seconds()
        if cpu != last_cpu:
            last_cpu, last_change = cpu, time.monotonic()
    return {"clients": count, "work_after_s": last_change - left}


def start_figures(binary, log_path, starts):
    """Start-up: one unmeasured start to warm the caches, then the medians of `starts` more; the
    resident set 0.5 s after a start; 16 /health requests at once."""
    timings = []
    for i in range(starts + 1):
        with Service(binary, log_path) as s:
            if i > 0:
                timings.append(s.timing)
    result = {key: statistics.median(t[key] for t in timings) for key in ("listening_ms", "first_health_ms")}
    # /health samples the CPU for 0.1 s by design; the start target is judged on the rest.
    result["first_answer_ms"] = result["first_health_ms"] - 100.0
    with Service(binary, log_path) as s:
        time.sleep(0.5)
        result["rss_start_kib"] = processes.status_kib(s.pid, "VmRSS")
        result["health_burst"] = health_burst(16)
    return result


def health_burst(count):
    clients = [Connection(timeout=10) for _ in range(count)]
    barrier = threading.Barrier(count)
    times = [None] * count

    def one(i):
        barrier.wait()
        t0 = time.perf_counter()
        if clients[i].get("/health")[0] == 200:
            times[i] = time.perf_counter() - t0

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for c in clients:
        c.close()
    ok = [t for t in times if t is not None]
    return {"answered": len(ok), "min_ms": 1e3 * min(ok) if ok else None, "max_ms": 1e3 * max(ok) if ok else None}
