"""Where the time goes, behind --profile: the service's system calls per listed process (strace;
the kept-descriptor floor makes two by construction), perf's hottest functions, the JSON writer alone, and the peaks
with glibc's allocator held to one arena. Profilers cost CPU themselves: these figures are a
guide to where time goes, not the measurement."""
import json
import os
import re
import shutil
import signal
import subprocess
import time

from . import outside
from .client import Connection
from .processes import end, log, start, status_kib
from .service import Service, at_once, sequential

# System calls grouped by what they do to a process's files, so two readers compare column by column.
CALL_GROUPS = {
    "open": ("openat", "open"), "read": ("read", "pread64"), "close": ("close",),
    "readlink": ("readlinkat", "readlink"), "stat": ("newfstatat", "statx", "fstat", "stat", "lstat"),
    "getdents": ("getdents64",),
}
ONE_ARENA = {"GLIBC_TUNABLES": "glibc.malloc.arena_max=1"}


def strace_calls(path):
    calls = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and re.match(r"^[\d.]+$", parts[0]) and parts[-1] != "total":
                calls[parts[-1]] = calls.get(parts[-1], 0) + int(parts[3])
    return calls


def per_process(calls, records):
    detail = {group: sum(calls.get(n, 0) for n in names) / records for group, names in CALL_GROUPS.items()}
    detail["all"] = sum(calls.values()) / records
    return detail


def tracer_of(pid, task):
    try:
        with open(f"/proc/{pid}/task/{task}/status") as f:
            return next((int(line.split()[1]) for line in f if line.startswith("TracerPid:")), 0)
    except OSError:
        return 0


def strace_service(pid, raw_dir):
    """strace -c -f attached to the service for exactly one GET /processes."""
    summary = os.path.join(raw_dir, "strace-service.txt")
    tracer = start(["strace", "-c", "-f", "-o", summary, "-p", str(pid)])
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        tasks = os.listdir(f"/proc/{pid}/task")
        if all(tracer_of(pid, t) == tracer.pid for t in tasks):
            break
        time.sleep(0.05)
    with Connection() as c:
        status, body = c.get("/processes")
    time.sleep(0.3)
    tracer.send_signal(signal.SIGINT)  # strace detaches and writes its summary on SIGINT
    tracer.wait(30)
    end([tracer])
    return per_process(strace_calls(summary), len(json.loads(body)))


def perf_profile(pid, raw_dir, seconds):
    """perf record of the service during sequential listings: the hottest functions by self time."""
    data = os.path.join(raw_dir, "perf-service.data")
    with open(os.path.join(raw_dir, "perf-record.log"), "wb") as out:
        recorder = start(["perf", "record", "-q", "-F", "1999", "-g", "-o", data, "-p", str(pid)], stderr=out)
    time.sleep(1.0)
    listings = 0
    with Connection() as c:
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            c.get("/processes")
            listings += 1
    recorder.send_signal(signal.SIGINT)  # perf writes its data on SIGINT
    recorder.wait(60)
    end([recorder])
    text = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "dso,sym",
                           "-g", "none", "--percent-limit", "0.5"], capture_output=True, text=True, timeout=600).stdout
    with open(os.path.join(raw_dir, "perf-flat.txt"), "w") as f:
        f.write(text)
    os.remove(data)
    flat = []
    for line in text.splitlines():
        m = re.match(r"^\s+([\d.]+)%\s+(\S+)\s+\[([k.])\]\s+(.*)$", line)
        if m:
            flat.append({"share": float(m.group(1)), "kernel": m.group(3) == "k", "dso": m.group(2),
                         "symbol": re.sub(r"\(.*\)$", "", m.group(4).strip())[:90]})
    return {"listings": listings, "kernel_share": sum(f["share"] for f in flat if f["kernel"]), "flat": flat[:15]}


# What a sample's system call does, for the comparison of the service's kernel time with the floor's.
CALL_KINDS = (
    ("read of a stat file", ("pread64", "read")), ("owner (stat of a folder)", ("newfstatat", "fstat", "statx")),
    ("reading /proc", ("getdents64",)), ("opening, closing, links", ("openat", "close", "readlinkat")),
    ("the answer on the socket", ("sendmsg", "recvmsg", "sendto", "recvfrom", "writev", "write")),
    ("threads waking threads", ("futex", "epoll_wait", "epoll_ctl", "timerfd_settime")),
    ("memory mapping", ("mmap", "munmap", "brk", "madvise", "mprotect")),
)


def call_kind(frames):
    """The kind of one perf sample from its call chain, innermost frame first."""
    if not frames[0].startswith("ffffffff"):
        return "user space"
    names = [f.split(maxsplit=1)[1] if " " in f else f for f in frames]
    if "asm_exc_page_fault" in names or "exc_page_fault" in names:
        return "page faults"
    if "do_syscall_64" not in names or names.index("do_syscall_64") == 0:
        return "kernel entry, exit and interrupts"
    call = names[names.index("do_syscall_64") - 1].lstrip("_")
    call = re.sub(r"^(x64_sys_|do_sys_|se_sys_|sys_|ksys_)", "", call)
    return next((kind for kind, calls in CALL_KINDS if call in calls), f"other calls ({call})")


def kernel_by_call(data, listings, hz):
    """ms per listing of each kind of work in a perf recording, for each pid: `listings` maps a pid
    to how many listings it made while recorded at `hz`."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "pid,ip,sym"], capture_output=True, text=True,
                         timeout=600).stdout
    kinds = {pid: {} for pid in listings}
    for sample in out.split("\n\n"):
        lines = [line.strip() for line in sample.splitlines() if line.strip()]
        if len(lines) < 2 or not lines[0].isdigit() or int(lines[0]) not in kinds:
            continue
        pid, kind = int(lines[0]), call_kind(lines[1:])
        kinds[pid][kind] = kinds[pid].get(kind, 0) + 1e3 / hz / listings[pid]
    return kinds


def compare_kernel_time(args, svc, raw_dir, turns=8, per_turn=8, hz=4000):
    """The service's and the floor's time by kind of work, per listing: one perf recording of both
    while they take turns, as in the outside method."""
    log_path = os.path.join(raw_dir, "perf-record.log")
    data = os.path.join(raw_dir, "perf-calls.data")
    with outside.Floor(args.tools) as floor, Connection() as c:
        c.get("/processes")
        with open(log_path, "ab") as out:
            recorder = start(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(hz), "-g", "-o", data,
                              "-p", f"{svc.pid},{floor.pid}"], stderr=out)
        time.sleep(1.0)
        for turn in range(turns):
            for who in ("service", "floor") if turn % 2 == 0 else ("floor", "service"):
                if who == "service":
                    for _ in range(per_turn):
                        c.get("/processes")
                else:
                    floor.list(per_turn)
        recorder.send_signal(signal.SIGINT)  # perf writes its data on SIGINT
        recorder.wait(60)
        end([recorder])
        count = turns * per_turn
        kinds = kernel_by_call(data, {svc.pid: count, floor.pid: count}, hz)
    os.remove(data)
    return {"service": kinds[svc.pid], "floor": kinds[floor.pid]}


def where_time_goes(args, svc, row, raw_dir):
    records = row["rounds"][-1]["corvane"]["records"]
    profile = {"json": json.loads(subprocess.run(
        [os.path.join(args.tools, "json_share"), "--records", str(records)],
        capture_output=True, text=True, timeout=120).stdout.splitlines()[-1])}
    profile["json"]["listing_cpu_ms"] = row["rounds"][-1]["corvane"]["cpu_ms"]
    if shutil.which("strace"):
        profile["strace"] = strace_service(svc.pid, raw_dir)
    if shutil.which("perf"):
        profile["perf"] = perf_profile(svc.pid, raw_dir, args.seconds)
        profile["by_call"] = compare_kernel_time(args, svc, raw_dir)
    log(f"  profile {profile}")
    return profile


def one_arena(args, herd, raw_dir):
    """The sequential and 16-client peaks with glibc's allocator held to one arena."""
    with Service(args.corvane, os.path.join(raw_dir, "service.log"), env=ONE_ARENA) as svc:
        batch = sequential(svc, herd, args.seconds)
        result = {"cpu_ms": batch.get("cpu_ms"), "peak_sequential_kib": status_kib(svc.pid, "VmHWM")}
        result["peak_16_kib"] = at_once(svc, 16, args.seconds)["peak_kib"]
    return result


def report_lines(profile):
    js = profile["json"]
    lines = [f"JSON writing of the records alone (`json_share`, the service's own writer, {js['records']:,} "
             f"synthetic records): {js['cpu_ms']:.2f} ms, {100 * js['cpu_ms'] / js['listing_cpu_ms']:.1f} % of "
             f"a listing's {js['listing_cpu_ms']:.2f} ms.", ""]
    if profile.get("strace"):
        names, calls = list(CALL_GROUPS), profile["strace"]
        lines += ["| system calls per listed process | " + " | ".join(names) + " | all |",
                  "|---|" + "---|" * (len(names) + 1),
                  "| Corvane (one GET /processes) | " + " | ".join(f"{calls[n]:.2f}" for n in names)
                  + f" | {calls['all']:.2f} |", ""]
    pf = profile.get("perf")
    if pf:
        lines += [f"perf over {pf['listings']} listings: kernel {pf['kernel_share']:.0f} % of the service's samples.",
                  "", "| self % | where | function |", "|---|---|---|"]
        lines += [f"| {f['share']:.1f} | {'kernel' if f['kernel'] else f['dso']} | `{f['symbol']}` |"
                  for f in pf["flat"]]
    calls = profile.get("by_call")
    if calls:
        kinds = sorted(set(calls["service"]) | set(calls["floor"]), key=lambda k: -calls["service"].get(k, 0))
        lines += ["", "perf samples (cpu-clock, every thread) by what they were doing, ms per listing:", "",
                  "| work | Corvane | kept floor | difference |", "|---|---|---|---|"]
        for kind in kinds:
            a, b = calls["service"].get(kind, 0.0), calls["floor"].get(kind, 0.0)
            lines.append(f"| {kind} | {a:.2f} | {b:.2f} | {a - b:+.2f} |")
        a, b = sum(calls["service"].values()), sum(calls["floor"].values())
        lines.append(f"| all | {a:.2f} | {b:.2f} | {a - b:+.2f} |")
    arena = profile.get("one_arena")
    if arena:
        lines += ["", f"With `{' '.join(f'{k}={v}' for k, v in ONE_ARENA.items())}`: peaks "
                      f"{arena['peak_sequential_kib'] / 1024:.1f} MiB sequential, {arena['peak_16_kib'] / 1024:.1f} MiB "
                      f"with 16 clients; CPU per listing {arena['cpu_ms']:.2f} ms."]
    return lines
