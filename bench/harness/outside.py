"""The outside method: the service and the kept-descriptor floor measured the same way, from /proc,
in short turns taken one after the other within each round.

The service answers keep-alive requests; the floor (`kept_floor --serve`) runs a listing when it is
told to on a pipe. Both are asked one listing at a time, so each meets the caches as the asker's
own work between two asks leaves them (at a few hundred processes a floor that lists back to back
costs a seventh less than one asked each time; at thousands it makes no difference). Each
process's CPU time is read from /proc around every turn: the total in nanoseconds from the
`schedstat` of each of its threads, the split between user and system time from its `stat`. A
turn is a few requests or listings, about a tenth of a second of CPU; the two alternate, the one
that starts changing from turn to turn, so that whatever else runs on the machine falls on both
alike. A round's ratio is the service's CPU per request set over the floor's per listing, both
summed over the round.
"""
import json
import os
import subprocess

from .client import Connection
from .processes import cpu_of, descriptor_limit, end, started

TURN_CPU_SECONDS = 0.12  # CPU time of one turn, about
TURNS = 12  # turns each, per round
WARM_UP = 3  # requests or listings before the first turn


def cpu_ns(pid):
    """CPU time of every thread of `pid`, in nanoseconds, from their schedstat."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended between the listing and the read
    return total


def reading(pid):
    user, system = cpu_of(pid)
    return cpu_ns(pid), user, system


class Floor:
    """The kept-descriptor floor as a process of its own, listing when told, under `nofile`."""

    def __init__(self, tools, nofile=None):
        self.proc = subprocess.Popen([os.path.join(tools, "kept_floor"), "--serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, preexec_fn=descriptor_limit(nofile))
        started.append(self.proc)
        self.pid = self.proc.pid
        self.last = self.list(WARM_UP)

    def list(self, count):
        """Runs `count` listings; what the floor says about the last one (records, mode, kept)."""
        self.proc.stdin.write(f"{count}\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"kept_floor --serve ended with {self.proc.wait()}")
        self.last = json.loads(line)
        return self.last

    def close(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        end([self.proc])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def _turn_size(run_once, pid):
    before = cpu_ns(pid)
    run_once()
    spent = max(cpu_ns(pid) - before, 1) / 1e9
    return max(1, round(TURN_CPU_SECONDS / spent))


def paired(service, floor, paths=("/processes",), turns=TURNS):
    """One round of the outside method: the service's CPU per set of `paths` asked in order on one
    keep-alive connection against the floor's CPU per listing, and their ratio."""
    totals = {"service": [0, 0.0, 0.0], "floor": [0, 0.0, 0.0]}
    with Connection(timeout=120) as connection:
        def ask_all():
            for path in paths:
                status, _ = connection.get(path)
                if status != 200:
                    raise RuntimeError(f"{path} answered {status}")

        for _ in range(WARM_UP):
            ask_all()
        sizes = {"service": _turn_size(ask_all, service.pid), "floor": _turn_size(lambda: floor.list(1), floor.pid)}
        pids = {"service": service.pid, "floor": floor.pid}
        for turn in range(turns):
            for who in ("service", "floor") if turn % 2 == 0 else ("floor", "service"):
                before = reading(pids[who])
                if who == "service":
                    for _ in range(sizes[who]):
                        ask_all()
                else:
                    for _ in range(sizes[who]):
                        floor.list(1)
                after = reading(pids[who])
                for i in range(3):
                    totals[who][i] += after[i] - before[i]
    figures = {}
    for who, (ns, user, system) in totals.items():
        n = sizes[who] * turns
        figures[who] = {"cpu_ms": ns / 1e6 / n, "user_ms": 1e3 * user / n, "sys_ms": 1e3 * system / n, "count": n}
    figures["ratio"] = figures["service"]["cpu_ms"] / figures["floor"]["cpu_ms"]
    figures["floor_mode"] = {k: floor.last.get(k) for k in ("nofile", "pairs", "kept", "records")}
    return figures
