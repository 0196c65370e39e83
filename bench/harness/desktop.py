"""The ordinary desktop: a few hundred processes and the page open on them.

By the outside method (harness/outside.py), in rounds taken in turn: the service's CPU per GET
/processes and per refresh of the page (GET /processes, then GET /process-facts, as the page asks)
against the kept-descriptor floor's per listing, and per GET /about, a request whose own work is
next to nothing, so that its cost is what every request costs (reading and parsing the request,
the hand-offs between threads, the answer's envelope and its write). Then a session at the page's
own rhythm (a refresh 2.5 s after the last one ended, /health every 2 s on a connection of its
own), whose CPU time gives the service's cost of an open page per minute, beside the floor's
listing at the same rhythm.
"""
import os
import threading
import time

from . import outside
from .client import Connection
from .processes import log, process_count
from .service import Service

REFRESH_S = 2.5  # frontend/assets/js/main.js, REFRESH_MS
HEALTH_S = 2.0  # frontend/assets/js/health.js, INTERVAL_MS
REFRESH = ("/processes", "/process-facts")
CASES = {"listing": ("/processes",), "refresh": REFRESH, "request": ("/about",)}


def page_session(service, floor, seconds):
    """The page's own requests for `seconds`: the service's CPU per minute, and what was asked; and
    the floor's per minute when it lists at the same rhythm, half a period after each refresh."""
    stop = threading.Event()
    asked = {"refreshes": 0, "health": 0}

    def health():
        with Connection(timeout=30) as c:
            while not stop.is_set():
                began = time.monotonic()
                c.get("/health")
                asked["health"] += 1
                stop.wait(max(0.0, HEALTH_S - (time.monotonic() - began)))

    poller = threading.Thread(target=health)
    cpu0, floor0 = outside.cpu_ns(service.pid), outside.cpu_ns(floor.pid)
    t0 = time.monotonic()
    poller.start()
    with Connection(timeout=30) as c:
        while time.monotonic() - t0 < seconds:
            for path in REFRESH:
                c.get(path)
            asked["refreshes"] += 1
            stop.wait(REFRESH_S / 2)
            floor.list(1)
            stop.wait(REFRESH_S / 2)
    stop.set()
    poller.join()
    wall = time.monotonic() - t0
    cpu_ms = (outside.cpu_ns(service.pid) - cpu0) / 1e6
    floor_ms = (outside.cpu_ns(floor.pid) - floor0) / 1e6
    return {"seconds": wall, "cpu_ms_per_minute": cpu_ms * 60 / wall,
            "floor_ms_per_minute": floor_ms * 60 / wall, **asked}


def measure(args, raw_dir):
    """Rounds of the three cases in turn, then one session at the page's rhythm."""
    result = {"processes": process_count(), "rounds": []}
    with Service(args.corvane, os.path.join(raw_dir, "service.log")) as svc, outside.Floor(args.tools) as floor:
        names = list(CASES)
        for r in range(args.rounds):
            turn = names[r % len(names):] + names[:r % len(names)]
            result["rounds"].append({name: outside.paired(svc, floor, CASES[name]) for name in turn})
            log(f"  desktop round {r}: " + ", ".join(f"{n} {result['rounds'][-1][n]['ratio']:.3f}" for n in names))
        result["session"] = page_session(svc, floor, args.session)
        result["peak_kib"] = svc.peak_kib()
    return result
