"""Corvane's listing benchmark: the service against a floor reader, psutil and ps.

Run through bench/run.sh, which installs and builds what this needs. Spawns its own idle
processes, starts its own service on 127.0.0.1:5000, ends every process it started by pid, and
writes one Markdown table to bench/results/latest.md plus a dated copy.
"""
import argparse
import datetime
import http.client
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HOST, PORT = "127.0.0.1", 5000
TICKS = os.sysconf("SC_CLK_TCK")
SLEEPER_NAME = "corvane-bench-idle-sleeper"  # longer than the kernel's 15-character comm
SLEEPER_LIFETIME = "900"  # seconds; a crashed run's sleepers end by themselves
OTHER_USER = "nobody"
OTHER_USER_EVERY = 50  # one sleeper in 50 runs as OTHER_USER when we are root
PS_COMMAND = ["ps", "-eo", "pid,comm,user,lstart,time,rss"]

started = []  # every process this run started and has not reaped yet, as Popen objects


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


# ---- processes we own -------------------------------------------------------------------


def start(argv, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    kwargs.setdefault("stderr", subprocess.DEVNULL)
    proc = subprocess.Popen(argv, **kwargs)
    started.append(proc)
    return proc


def end(procs, timeout=10.0):
    """Ends our own processes by pid (SIGTERM, then SIGKILL after the timeout) and reaps them."""
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + timeout
    for p in procs:
        try:
            p.wait(max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        if p in started:
            started.remove(p)


def end_everything(*_):
    end(list(started))


def on_signal(signum, _frame):
    end_everything()
    sys.exit(128 + signum)


# ---- /proc readings ---------------------------------------------------------------------


def cpu_of(pid):
    """(user, system) CPU seconds of a whole process from its own /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS


def kib_field(path, key):
    """The number after "key:" in a /proc file of such lines (status, meminfo)."""
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def status_kib(pid, key):
    return kib_field(f"/proc/{pid}/status", key)


def reset_peak(pid):
    """Resets VmHWM to the current resident set (clear_refs "5"), so each phase has its own peak."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError as e:
        log(f"cannot reset the peak resident set of {pid}: {e}")


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem_kib = kib_field("/proc/meminfo", "MemTotal")
    distro = ""
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    distro = line.split("=", 1)[1].strip().strip('"')
    return {
        "cores": os.cpu_count(),
        "cpu_model": model,
        "memory_gib": round(mem_kib / 1024 / 1024, 1),
        "kernel": platform.release(),
        "distro": distro,
    }


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def thread_count():
    with open("/proc/loadavg") as f:
        return int(f.read().split()[3].split("/")[1])


# ---- limits, raised only for this run ---------------------------------------------------


def ensure_limits(extra):
    """Raises the process limits this run needs; returns a function that restores them."""
    restore = []
    soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    need = thread_count() + extra + 1000
    # Root is not held to RLIMIT_NPROC; anyone may raise the soft limit up to the hard one.
    if soft != resource.RLIM_INFINITY and soft < need and os.geteuid() != 0:
        resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
        log(f"raised RLIMIT_NPROC from {soft} to {hard} for this run")
    for path in ("/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"):
        current = int(open(path).read())
        if current >= need:
            continue
        if os.geteuid() != 0:
            log(f"{path} is {current}, below the {need} this run needs; counts may fall short")
            continue
        with open(path, "w") as f:
            f.write(str(need))
        restore.append((path, current))
        log(f"raised {path} from {current} to {need} for this run")

    def undo():
        for path, value in restore:
            with open(path, "w") as f:
                f.write(str(value))
            log(f"restored {path} to {value}")

    return undo


# ---- idle sleepers ----------------------------------------------------------------------


def prepare_sleeper(tools):
    folder = tempfile.mkdtemp(prefix="corvane-bench-")
    os.chmod(folder, 0o755)
    path = os.path.join(folder, SLEEPER_NAME)
    shutil.copy(os.path.join(tools, "sleeper"), path)
    os.chmod(path, 0o755)
    return folder, path


def spawn_sleepers(path, count, pool):
    as_root = os.geteuid() == 0
    for _ in range(count):
        index = len(pool)
        user = OTHER_USER if as_root and index % OTHER_USER_EVERY == 0 else None
        pool.append(start([path, SLEEPER_LIFETIME], user=user, close_fds=True))


# ---- HTTP ---------------------------------------------------------------------------------


def port_in_use():
    try:
        with socket.create_connection((HOST, PORT), timeout=0.5):
            return True
    except OSError:
        return False


def wait_port_free(seconds=60):
    deadline = time.monotonic() + seconds
    while port_in_use():
        if time.monotonic() > deadline:
            return False
        time.sleep(1)
    return True


def exchange(s, path):
    """Sends one GET on an open socket and reads its answer by Content-Length: (status, body)."""
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split(b" ", 2)[1]) if lines[0].startswith(b"HTTP/") else 0
    length = next((int(l.split(b":", 1)[1]) for l in lines[1:] if l.lower().startswith(b"content-length:")), None)
    while length is None or len(body) < length:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        body += chunk
    return status, body


def raw_get(path, timeout=30.0):
    """One GET on a fresh connection; returns (status, body). Raises OSError when refused."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        return exchange(s, path)


def start_service(binary, out_path, extra_env=None):
    """Starts the service and polls fast for its first /health answer."""
    env = dict(os.environ, CORVANE_NO_BROWSER="1", **(extra_env or {}))
    with open(out_path, "ab") as out:
        t0 = time.perf_counter()
        proc = start([binary], env=env, stdout=out, stderr=out)
    listening = None
    while True:
        if proc.poll() is not None:
            raise RuntimeError(f"{binary} exited with {proc.returncode} before answering; see {out_path}")
        if time.perf_counter() - t0 > 30:
            raise RuntimeError(f"{binary} gave no /health answer within 30 s")
        try:
            s = socket.create_connection((HOST, PORT), timeout=5)
        except OSError:
            time.sleep(0.0002)
            continue
        if listening is None:
            listening = time.perf_counter() - t0
        with s:
            status, _ = exchange(s, "/health")
        if status == 200:
            answered = time.perf_counter() - t0
            return proc, {"listening_ms": 1e3 * listening, "first_health_ms": 1e3 * answered}


def health_burst(count=16):
    barrier = threading.Barrier(count)
    times = [None] * count

    def one(i):
        s = socket.create_connection((HOST, PORT), timeout=10)
        with s:
            barrier.wait()
            t0 = time.perf_counter()
            status, _ = exchange(s, "/health")
            if status == 200:
                times[i] = time.perf_counter() - t0

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ok = [t for t in times if t is not None]
    return {"answered": len(ok), "min_ms": 1e3 * min(ok) if ok else None, "max_ms": 1e3 * max(ok) if ok else None}


def listing_batch(pid, pool, target_seconds=3.0, minimum=10, maximum=3000):
    """Sequential keep-alive GET /processes; the service's own CPU per request from /proc."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=60)

    def get():
        conn.request("GET", "/processes")
        answer = conn.getresponse()
        return answer.status, answer.read()

    status, body = get()
    if status != 200:
        conn.close()
        return {"status": status, "error": body[:200].decode(errors="replace")}
    t0 = time.perf_counter()
    for _ in range(2):
        get()
    per = (time.perf_counter() - t0) / 2
    n = max(minimum, min(maximum, int(target_seconds / max(per, 1e-6))))
    user0, sys0 = cpu_of(pid)
    w0 = time.perf_counter()
    for _ in range(n):
        status, body = get()
    wall = time.perf_counter() - w0
    user1, sys1 = cpu_of(pid)
    conn.close()
    records = json.loads(body)
    ours = {p.pid: p for p in pool}
    long_names = sum(1 for r in records if r.get("pid") in ours and r.get("name") == SLEEPER_NAME)
    other_user = sum(1 for r in records if r.get("pid") in ours and r.get("username") == OTHER_USER)
    return {
        "status": status,
        "requests": n,
        "cpu_ms": 1e3 * ((user1 - user0) + (sys1 - sys0)) / n,
        "user_ms": 1e3 * (user1 - user0) / n,
        "sys_ms": 1e3 * (sys1 - sys0) / n,
        "wall_ms": 1e3 * wall / n,
        "bytes": len(body),
        "records": len(records),
        "long_names": long_names,
        "other_user": other_user,
        "fields": sorted(records[0].keys()) if records else [],
    }


def wrk_latency(tools_lua, clients, seconds):
    threads = min(clients, 4)
    out = subprocess.run(
        ["wrk", f"-t{threads}", f"-c{clients}", f"-d{seconds}s", "--timeout", "20s", "-s", tools_lua,
         f"http://{HOST}:{PORT}/processes"],
        capture_output=True, text=True, timeout=seconds + 60)
    for line in reversed(out.stdout.splitlines()):
        if line.startswith("{"):
            result = json.loads(line)
            result["p50_ms"] = result["p50_us"] / 1e3
            result["p99_ms"] = result["p99_us"] / 1e3
            return result
    return {"error": (out.stdout + out.stderr)[-300:]}


# ---- the other readers ------------------------------------------------------------------


def run_json(argv, timeout=300, env=None):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env)
    for line in reversed(out.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"{argv[0]} printed no result: {out.stderr[-300:]}")


def cheapest(a, b):
    if a is None or a.get("cpu_ms") is None:
        return b
    if b is None or b.get("cpu_ms") is None:
        return a
    return a if a["cpu_ms"] <= b["cpu_ms"] else b


def ps_cpu(min_seconds=2.0, minimum=5):
    """CPU time of whole ps runs, from the rusage of the reaped child."""
    runs = []
    t0 = time.monotonic()
    while len(runs) < minimum or time.monotonic() - t0 < min_seconds:
        proc = subprocess.Popen(PS_COMMAND, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        runs.append((usage.ru_utime, usage.ru_stime))
    # The median run, so that a burst of other work on the machine does not move the figure.
    user, system = sorted(runs, key=lambda r: r[0] + r[1])[len(runs) // 2]
    return {"runs": len(runs), "cpu_ms": 1e3 * (user + system), "user_ms": 1e3 * user, "sys_ms": 1e3 * system}


# ---- where the time goes ----------------------------------------------------------------


def parse_strace_summary(path):
    calls = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and re.match(r"^[\d.]+$", parts[0]) and parts[-1] != "total":
                name = parts[-1]
                count = int(parts[3])
                calls[name] = calls.get(name, 0) + count
    return calls


def traced_by(pid, task):
    try:
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("TracerPid:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def strace_service_listing(pid, raw_dir):
    """strace -c -f attached to the service for exactly one GET /processes."""
    if not shutil.which("strace"):
        return {"error": "strace not installed"}
    summary = os.path.join(raw_dir, "strace-service.txt")
    tracer = start(["strace", "-c", "-f", "-o", summary, "-p", str(pid)])
    deadline = time.monotonic() + 20
    attached = 0
    while time.monotonic() < deadline:
        tasks = os.listdir(f"/proc/{pid}/task")
        attached = sum(1 for t in tasks if traced_by(pid, t) == tracer.pid)
        if attached == len(tasks):
            break
        time.sleep(0.05)
    time.sleep(0.2)
    status, body = raw_get("/processes", timeout=120)
    time.sleep(0.3)
    tracer.send_signal(signal.SIGINT)  # strace detaches and writes its summary on SIGINT
    tracer.wait(30)
    end([tracer])
    calls = parse_strace_summary(summary)
    records = len(json.loads(body)) if status == 200 else 0
    return {"status": status, "records": records, "calls": calls, "threads_attached": attached}


def strace_floor(floor, raw_dir):
    summary = os.path.join(raw_dir, "strace-floor.txt")
    out = subprocess.run(["strace", "-c", "-f", "-o", summary, floor, "--warmup", "0", "--iterations", "1"],
                         capture_output=True, text=True, timeout=300)
    result = json.loads(out.stdout.strip().splitlines()[-1])
    return {"records": result["records"], "calls": parse_strace_summary(summary)}


# System calls grouped by what they do to a process's files, so two readers compare column by column.
CALL_GROUPS = {
    "open": ("openat", "open"),
    "read": ("read", "pread64"),
    "close": ("close",),
    "readlink": ("readlinkat", "readlink"),
    "stat": ("newfstatat", "statx", "fstat", "stat", "lstat"),
    "getdents": ("getdents64",),
}


def per_process(calls, records):
    if not records:
        return {}
    detail = {group: sum(calls.get(n, 0) for n in names) / records for group, names in CALL_GROUPS.items()}
    detail["all"] = sum(calls.values()) / records
    return detail


# Kernel entry points of each system call, as perf names them, in the order they are tried.
KERNEL_ENTRIES = [
    ("openat", ("__x64_sys_openat", "do_sys_openat2")),
    ("read", ("ksys_read", "__x64_sys_read", "vfs_read")),
    ("close", ("__x64_sys_close",)),
    ("fstatat", ("__do_sys_newfstatat", "__x64_sys_newfstatat", "vfs_fstatat")),
    ("readlinkat", ("do_readlinkat", "__x64_sys_readlinkat")),
    ("getdents64", ("__x64_sys_getdents64",)),
    ("pread64", ("__x64_sys_pread64",)),
    ("sendmsg/write", ("__sys_sendmsg", "ksys_write")),
]


def perf_profile(pid, raw_dir, seconds=4.0):
    """perf record of the service during sequential listings; flat self-time and JSON share."""
    if not shutil.which("perf"):
        return {"error": "perf not installed"}
    data = os.path.join(raw_dir, "perf-service.data")
    messages = os.path.join(raw_dir, "perf-record.log")
    with open(messages, "wb") as out:
        recorder = start(["perf", "record", "-q", "-F", "1999", "--call-graph", "dwarf,16384", "-o", data,
                          "-p", str(pid)], stderr=out)
    time.sleep(1.0)
    if recorder.poll() is not None:
        end([recorder])
        with open(messages, errors="replace") as f:
            return {"error": "perf record failed: " + f.read()[-300:]}
    conn = http.client.HTTPConnection(HOST, PORT, timeout=120)
    t0 = time.monotonic()
    n = 0
    while time.monotonic() - t0 < seconds:
        conn.request("GET", "/processes")
        conn.getresponse().read()
        n += 1
    conn.close()
    recorder.send_signal(signal.SIGINT)  # perf writes its data on SIGINT
    recorder.wait(60)
    end([recorder])

    def report(*extra):
        out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--percent-limit", "0.3"] + list(extra),
                             capture_output=True, text=True, timeout=600)
        return out.stdout

    flat_text = report("--no-children", "--sort", "dso,sym", "-g", "none")
    inclusive_text = report("--children", "--sort", "sym", "-g", "none")
    with open(os.path.join(raw_dir, "perf-flat.txt"), "w") as f:
        f.write(flat_text)
    with open(os.path.join(raw_dir, "perf-children.txt"), "w") as f:
        f.write(inclusive_text)
    os.remove(data)  # tens of MiB of stacks; the two reports above keep what the table uses
    flat = []
    kernel = 0.0
    for line in flat_text.splitlines():
        m = re.match(r"^\s+([\d.]+)%\s+(\S+)\s+\[([k.])\]\s+(.*)$", line)
        if not m:
            continue
        share, dso, where, sym = float(m.group(1)), m.group(2), m.group(3), m.group(4).strip()
        flat.append({"share": share, "dso": dso, "kernel": where == "k", "symbol": sym})
        if where == "k":
            kernel += share
    inclusive = {}
    for line in inclusive_text.splitlines():
        m = re.match(r"^\s+([\d.]+)%\s+([\d.]+)%\s+\[([k.])\]\s+(.*)$", line)
        if m:
            inclusive.setdefault(m.group(4).strip(), float(m.group(1)))
    json_writer = sum(v for k, v in inclusive.items() if k.startswith("corvane::json::write_"))
    # The service's own functions by inclusive share, less the HTTP frames that hold everything.
    own = [(k, v) for k, v in inclusive.items()
           if k.startswith("corvane::") and len(k) < 160 and v < 98 and not k.startswith("corvane::http::")]
    kernel_calls = {}
    for label, names in KERNEL_ENTRIES:
        for name in names:
            if name in inclusive:
                kernel_calls[label] = inclusive[name]
                break
    return {"listings": n, "flat": flat[:25], "kernel_share": kernel, "json_writer_share": json_writer,
            "own": sorted(own, key=lambda kv: -kv[1])[:14], "kernel_calls": kernel_calls}


def where_time_goes(args, service, row, floor, raw_dir):
    where = {}
    records = row["corvane"].get("records") or row["floor"]["records"]
    where["json"] = run_json([os.path.join(args.tools, "json_share"), "--records", str(records)])
    where["breakdown"] = run_json([floor, "--breakdown", "3"])
    if row["corvane"].get("status") != 200:
        return where
    sv = strace_service_listing(service.pid, raw_dir)
    sv["per_process"] = per_process(sv.get("calls", {}), sv.get("records"))
    where["strace_service"] = sv
    fl = strace_floor(floor, raw_dir)
    fl["per_process"] = per_process(fl["calls"], fl["records"])
    where["strace_floor"] = fl
    log(f"  strace {sv.get('per_process')} floor {fl.get('per_process')}")
    where["perf"] = perf_profile(service.pid, raw_dir, args.seconds)
    return where


ONE_ARENA = {"GLIBC_TUNABLES": "glibc.malloc.arena_max=1"}


def one_arena(args, pool, out_path, lua):
    """The same peaks with glibc's allocator held to one arena, to show what thread arenas cost."""
    service, _ = start_service(args.corvane, out_path, ONE_ARENA)
    try:
        batch = listing_batch(service.pid, pool, min(args.seconds, 2.0))
        result = {"cpu_ms": batch.get("cpu_ms"), "hwm_sequential_kib": status_kib(service.pid, "VmHWM")}
        reset_peak(service.pid)
        wrk_latency(lua, 16, 2)
        result["hwm_16_kib"] = status_kib(service.pid, "VmHWM")
    finally:
        end([service])
    wait_port_free(10)
    log(f"  one arena {result}")
    return result


# ---- Windows under Wine -----------------------------------------------------------------


def cheapest_wall(a, b):
    return b if a is None or b["wall_ms"] < a["wall_ms"] else a


def wine_row(args, tools, raw_dir):
    exe = args.windows_bin
    if not os.path.exists(exe):
        return {"skipped": f"{os.path.relpath(exe, ROOT)} does not exist (no Windows build)"}
    runner = os.path.join(ROOT, "cmake", "wine-run.sh")
    floor_exe = os.path.join(tools, "win_floor.exe")
    sleeper_exe = os.path.join(tools, "win_sleeper.exe")
    if not (shutil.which("wine") or os.path.exists("/usr/lib/wine/wine64")):
        return {"skipped": "wine is not installed"}
    if not (os.path.exists(floor_exe) and os.path.exists(sleeper_exe)):
        return {"skipped": "the Windows baseline was not built (mingw-w64 missing)"}
    prefix = os.path.join(os.path.dirname(exe), "bench-wineprefix")
    env = dict(os.environ, WINEPREFIX=prefix, CORVANE_NO_BROWSER="1", WINEDEBUG="-all")
    if not os.path.isdir(prefix):
        log("creating the private Wine prefix (once)")
        subprocess.run([runner, "wineboot", "--init"], env=env, capture_output=True, timeout=300)
    children = []
    service = None
    try:
        log(f"Wine: starting {args.wine_children} sleepers")
        for _ in range(args.wine_children):
            children.append(start([runner, sleeper_exe, "600"], env=env))
        deadline = time.monotonic() + 180
        baseline = None
        while time.monotonic() < deadline:
            baseline = run_json([runner, floor_exe, "--iterations", "1", "--warmup", "0"], timeout=120, env=env)
            if baseline["snapshot"] >= args.wine_children:
                break
            time.sleep(2)
        baseline = None
        for _ in range(2):
            baseline = cheapest_wall(baseline, run_json([runner, floor_exe, "--seconds", "2"], timeout=300, env=env))
        if not wait_port_free(30):
            return {"skipped": "port 5000 stayed busy", "baseline": baseline}
        with open(os.path.join(raw_dir, "wine-service.log"), "ab") as out:
            service = start([runner, exe], env=env, stdout=out, stderr=out)
        deadline = time.monotonic() + 120
        while True:
            if service.poll() is not None or time.monotonic() > deadline:
                return {"skipped": "corvane.exe did not answer under Wine", "baseline": baseline}
            try:
                if raw_get("/health")[0] == 200:
                    break
            except OSError:
                time.sleep(0.2)
        status, body = raw_get("/processes", timeout=120)  # the first listing fills the caches
        if status != 200:
            return {"skipped": f"corvane.exe answered GET /processes with {status}", "baseline": baseline}
        times = []
        user0, sys0 = cpu_of(service.pid)
        for _ in range(args.wine_listings):
            t0 = time.perf_counter()
            status, body = raw_get("/processes", timeout=120)
            times.append(time.perf_counter() - t0)
        user1, sys1 = cpu_of(service.pid)
        wall = statistics.median(times) * 1e3
        return {"service_wall_ms": wall, "service_cpu_ms": 1e3 * (user1 - user0 + sys1 - sys0) / len(times),
                "records": len(json.loads(body)), "children": args.wine_children, "listings": len(times),
                "baseline": baseline, "ratio": wall / baseline["wall_ms"]}
    finally:
        end(([service] if service else []) + children)
        # The prefix's server and its service processes leave by themselves once ours are gone.
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        subprocess.run([server, "-w"], env=env, timeout=60, capture_output=True)


# ---- the report ---------------------------------------------------------------------------


def fmt(value, digits=2, suffix=""):
    if value is None:
        return "n/a"
    if isinstance(value, str):
        return value
    if abs(value) >= 100:
        return f"{value:,.0f}{suffix}"
    return f"{value:.{digits}f}{suffix}"


def short(symbol, limit=90):
    """A symbol for a table cell: argument lists dropped, long names cut."""
    symbol = re.sub(r"\(.*\)$", "", symbol).replace("|", "\\|").replace("(anonymous namespace)", "{anon}")
    return symbol if len(symbol) <= limit else symbol[:limit - 3] + "..."


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def verdict(ok):
    if ok is None:
        return "not measured"
    return "pass" if ok else "**miss**"


def one_arena_lines(result):
    if not result:
        return []
    env = " ".join(f"{k}={v}" for k, v in ONE_ARENA.items())
    return [f"| the same two peaks with `{env}` (one malloc arena) | "
            f"{fmt(result['hwm_sequential_kib'] / 1024, 1)} / {fmt(result['hwm_16_kib'] / 1024, 1)} MiB "
            f"(CPU per listing {fmt(result['cpu_ms'])} ms) |"]


def build_report(res):
    counts = res["counts"]
    rows = res["rows"]
    m = res["machine"]
    head = "| | " + " | ".join(f"{c:,} extra" for c in counts) + " |"
    rule = "|---|" + "---|" * len(counts)

    def line(label, values):
        return f"| {label} | " + " | ".join(values) + " |"

    def corv(c, key):
        r = rows[str(c)]["corvane"]
        return r.get(key) if r.get("status") == 200 else None

    lines = [
        f"# Corvane listing benchmark, {res['date']}",
        "",
        f"Machine: {m['cores']} cores ({m['cpu_model']}), {m['memory_gib']} GiB memory, kernel {m['kernel']}"
        f"{', ' + m['distro'] if m['distro'] else ''}. Service: `{res['service']['binary']}`"
        f" ({res['service']['build_type']}), tree {res['service']['commit']}. Bench took {res['duration_s']:.0f} s.",
        "",
        "CPU figures are CPU time (user + system) per listing; Corvane's is read from the service's own",
        "/proc/<pid>/stat around a batch of sequential GET /processes, so it includes the HTTP work.",
        "",
        head, rule,
    ]
    cf = [ratio(corv(c, "cpu_ms"), rows[str(c)]["floor"]["cpu_ms"]) for c in counts]
    pc = [ratio(rows[str(c)]["psutil"]["cpu_ms"], corv(c, "cpu_ms")) for c in counts]
    sc = [ratio(rows[str(c)]["ps"]["cpu_ms"], corv(c, "cpu_ms")) for c in counts]
    lines += [
        line("**Corvane ÷ floor** (CPU per listing)", [fmt(v, 2, "×") for v in cf]),
        line("**psutil ÷ Corvane**", [fmt(v, 1, "×") for v in pc]),
        line("**ps ÷ Corvane**", [fmt(v, 1, "×") for v in sc]),
        line("processes listed (Corvane's records)", [fmt(corv(c, "records"), 0) for c in counts]),
        line("Corvane CPU per GET /processes, ms (user + sys)",
             [f"{fmt(corv(c, 'cpu_ms'))} ({fmt(corv(c, 'user_ms'))} + {fmt(corv(c, 'sys_ms'))})"
              if corv(c, "cpu_ms") is not None else "n/a" for c in counts]),
        line("floor CPU per listing, ms (user + sys)",
             [f"{fmt(rows[str(c)]['floor']['cpu_ms'])} ({fmt(rows[str(c)]['floor']['user_ms'])} + "
              f"{fmt(rows[str(c)]['floor']['sys_ms'])})" for c in counts]),
        line("psutil CPU per listing, ms (user + sys)",
             [f"{fmt(rows[str(c)]['psutil']['cpu_ms'])} ({fmt(rows[str(c)]['psutil']['user_ms'])} + "
              f"{fmt(rows[str(c)]['psutil']['sys_ms'])})" for c in counts]),
        line("ps CPU per run, ms (user + sys)",
             [f"{fmt(rows[str(c)]['ps']['cpu_ms'])} ({fmt(rows[str(c)]['ps']['user_ms'])} + "
              f"{fmt(rows[str(c)]['ps']['sys_ms'])})" for c in counts]),
        line("answer size, KiB", [fmt(corv(c, "bytes") / 1024 if corv(c, "bytes") else None, 1) for c in counts]),
    ]
    for clients in (1, 16):
        key = f"wrk{clients}"
        vals = []
        for c in counts:
            w = rows[str(c)].get(key) or {}
            vals.append(f"{fmt(w.get('p50_ms'))} / {fmt(w.get('p99_ms'))}" if "p50_ms" in w and not w.get("errors")
                        else "n/a")
        lines.append(line(f"latency p50 / p99 at {clients} client{'s' if clients > 1 else ''}, ms", vals))
    lines.append(line("peak RSS (VmHWM), sequential / 16 clients, MiB", [
        f"{fmt(rows[str(c)].get('hwm_sequential_kib', 0) / 1024, 1)} / "
        f"{fmt(rows[str(c)]['hwm_16_kib'] / 1024 if rows[str(c)].get('hwm_16_kib') else None, 1)}" for c in counts]))
    lines.append(line("our sleepers listed under their long name / as nobody", [
        f"{corv(c, 'long_names'):,} of {c:,} / {corv(c, 'other_user')} of {len(range(0, c, OTHER_USER_EVERY))}"
        if corv(c, "long_names") is not None else "n/a" for c in counts]))

    failed = {c: rows[str(c)]["corvane"] for c in counts if rows[str(c)]["corvane"].get("status") != 200}
    for c, r in failed.items():
        lines += ["", f"At {c:,} extra, GET /processes answered {r.get('status')} ({r.get('error', '')[:80]}): "
                      "no Corvane figures."]
    svc = res["service"]
    lines += [
        "",
        "| Service | value |",
        "|---|---|",
        f"| resident set after start (VmRSS) | {fmt(svc.get('rss_start_kib', 0) / 1024, 1)} MiB |",
        f"| peak resident set, sequential listings at {counts[-1]:,} extra (VmHWM, fresh service) | "
        f"{fmt(svc['hwm_kib'] / 1024 if svc.get('hwm_kib') else None, 1)} MiB |",
        f"| peak resident set, 16 clients at {counts[-1]:,} extra | "
        f"{fmt(svc['hwm_16_kib'] / 1024 if svc.get('hwm_16_kib') else None, 1)} MiB |",
        *one_arena_lines(res.get("where", {}).get("one_arena")),
        f"| start to listening (first accepted connection), median of {len(svc['starts'])} | "
        f"{fmt(svc['listening_ms'])} ms |",
        f"| start to first /health answer, median (includes /health's own 0.1 s sample) | "
        f"{fmt(svc['first_health_ms'])} ms |",
        f"| start to first answer less the 0.1 s sample | {fmt(svc['first_answer_ms'])} ms |",
        f"| 16 × /health at once: min / max | {fmt(svc['burst'].get('min_ms'))} / "
        f"{fmt(svc['burst'].get('max_ms'))} ms ({svc['burst'].get('answered')} answered) |",
    ]

    where = res.get("where", {})
    targets = res["targets"]
    lines += ["", "| Target | measured | result |", "|---|---|---|"]
    for t in targets:
        lines.append(f"| {t['name']} | {t['measured']} | {verdict(t['ok'])} |")

    if where:
        lines += ["", f"Where the time goes (at {counts[-1]:,} extra processes):", ""]
        sv, fl = where.get("strace_service", {}), where.get("strace_floor", {})
        if sv.get("per_process"):
            pp, fp = sv["per_process"], fl.get("per_process", {})
            names = list(CALL_GROUPS)
            lines.append("| system calls per listed process | " + " | ".join(names) + " | all |")
            lines.append("|---|" + "---|" * (len(names) + 1))
            lines.append("| Corvane (one GET /processes) | " + " | ".join(fmt(pp[n]) for n in names)
                         + f" | {fmt(pp['all'])} |")
            if fp:
                lines.append("| floor (one listing) | " + " | ".join(fmt(fp.get(n)) for n in names)
                             + f" | {fmt(fp['all'])} |")
        bd = where.get("breakdown")
        if bd:
            us = bd["us_per_process"]
            lines += ["", f"Floor reader, CPU µs per process for each read alone ({bd['processes']:,} processes; "
                          f"the whole floor listing is {us['listing']:.1f} µs per process):", "",
                      "| " + " | ".join(k.replace("_", " ") for k in us if k != "listing") + " |",
                      "|" + "---|" * (len(us) - 1),
                      "| " + " | ".join(f"{v:.1f}" for k, v in us.items() if k != "listing") + " |"]
        pf = where.get("perf", {})
        if pf.get("flat"):
            lines += ["", f"perf over {pf['listings']} listings (share of the service's CPU samples): kernel "
                          f"{pf['kernel_share']:.0f} %, JSON writer functions {pf['json_writer_share']:.1f} % inclusive.",
                      "", "| system call | inclusive % |", "|---|---|"]
            lines += [f"| {k} | {v:.1f} |" for k, v in pf["kernel_calls"].items()]
            lines += ["", "| Corvane function | inclusive % |", "|---|---|"]
            lines += [f"| `{short(k)}` | {v:.1f} |" for k, v in pf["own"]]
            lines += ["", "| self % | where | hottest functions |", "|---|---|---|"]
            for f in pf["flat"][:12]:
                lines.append(f"| {f['share']:.1f} | {'kernel' if f['kernel'] else f['dso']} | `{short(f['symbol'])}` |")
        elif pf.get("error"):
            lines += ["", f"perf: {pf['error']}"]
        js = where.get("json")
        if js:
            lines += ["", f"JSON writer micro-benchmark: {js['records']:,} synthetic records ({js['bytes'] / 1024:.0f} KiB)"
                          f" in {js['cpu_ms']:.2f} ms CPU."]

    w = res.get("wine")
    lines += [""]
    if not w:
        lines.append("Windows under Wine: not run.")
    elif w.get("skipped"):
        lines.append(f"Windows under Wine: skipped — {w['skipped']}.")
    else:
        b = w["baseline"]
        lines += [
            f"Windows build under Wine, {w['children']} extra sleepers (wall time per listing; under Wine most of "
            "it is spent in wineserver, outside both programs):", "",
            "| Windows under Wine | wall, ms | own CPU, ms | records |", "|---|---|---|---|",
            f"| corvane.exe GET /processes (median of {w['listings']}) | {fmt(w['service_wall_ms'])} | "
            f"{fmt(w['service_cpu_ms'])} | {w['records']} |",
            f"| baseline: OpenProcess on every process | {fmt(b['wall_ms'])} | {fmt(b['cpu_ms'])} | {b['records']} |",
            f"| **corvane.exe ÷ baseline** | {fmt(w['ratio'], 2, '×')} | | |",
        ]
    return "\n".join(lines) + "\n"


def targets_of(res):
    counts = res["counts"]
    rows = res["rows"]
    top = str(counts[-1])
    t = []

    def corv(c, key):
        r = rows[str(c)]["corvane"]
        return r.get(key) if r.get("status") == 200 else None

    cf = ratio(corv(top, "cpu_ms"), rows[top]["floor"]["cpu_ms"])
    t.append({"name": f"CPU per listing at {int(top):,} extra ≤ 1.0 × floor", "measured": fmt(cf, 2, "×"),
              "ok": None if cf is None else cf <= 1.0})
    for c in counts:
        if c < 1000:
            continue
        pc = ratio(rows[str(c)]["psutil"]["cpu_ms"], corv(c, "cpu_ms"))
        t.append({"name": f"psutil ÷ Corvane ≥ 10 at {c:,} extra", "measured": fmt(pc, 1, "×"),
                  "ok": None if pc is None else pc >= 10})
    svc = res["service"]
    rss = svc.get("rss_start_kib")
    t.append({"name": "RSS ≤ 8 MiB after start", "measured": fmt(rss / 1024 if rss else None, 1, " MiB"),
              "ok": None if rss is None else rss <= 8 * 1024})
    hwm = svc.get("hwm_kib")
    t.append({"name": f"peak RSS ≤ 24 MiB at {int(top):,} extra", "measured": fmt(hwm / 1024 if hwm else None, 1, " MiB"),
              "ok": None if hwm is None else hwm <= 24 * 1024})
    hwm16 = svc.get("hwm_16_kib")
    t.append({"name": f"peak RSS ≤ 24 MiB at {int(top):,} extra, 16 clients at once",
              "measured": fmt(hwm16 / 1024 if hwm16 else None, 1, " MiB"),
              "ok": None if hwm16 is None else hwm16 <= 24 * 1024})
    first = svc.get("first_answer_ms")
    t.append({"name": "start to first answer < 50 ms (less /health's 0.1 s)", "measured": fmt(first, 1, " ms"),
              "ok": None if first is None else first < 50})
    burst = svc["burst"]
    t.append({"name": "16 × /health at once each ≈ 0.1 s", "measured":
              f"{fmt(burst.get('min_ms'))}–{fmt(burst.get('max_ms'))} ms",
              "ok": None if burst.get("max_ms") is None else (burst["answered"] == 16 and burst["min_ms"] >= 100
                                                              and burst["max_ms"] < 200)})
    js = res.get("where", {}).get("json")
    listing = corv(top, "cpu_ms")
    share = 100 * js["cpu_ms"] / listing if js and listing else None
    res.setdefault("where", {})["json_share"] = share
    t.append({"name": "JSON building of the records < 20 % of the listing",
              "measured": fmt(share, 1, " %") + (f" ({js['cpu_ms']:.2f} of {listing:.2f} ms)" if share else ""),
              "ok": None if share is None else share < 20})
    return t


# ---- main ---------------------------------------------------------------------------------


def build_type(binary):
    cache = os.path.join(os.path.dirname(binary), "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache):
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip() or "no build type"
    return "unknown build type"


def commit():
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return head + (" with local changes" if dirty else "")
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--corvane", default=os.environ.get("CORVANE_BIN", os.path.join(ROOT, "build", "corvane")))
    parser.add_argument("--windows-bin", default=os.environ.get(
        "CORVANE_WINDOWS_BIN", os.path.join(ROOT, "build-windows", "corvane.exe")))
    parser.add_argument("--tools", default=os.environ.get("BENCH_TOOLS", os.path.join(ROOT, "build-bench", "bench-tools")))
    parser.add_argument("--counts", default="0,1000,5000")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of each measured batch")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=2, help="rounds per reader; the cheapest counts")
    parser.add_argument("--wine-children", type=int, default=200)
    parser.add_argument("--wine-listings", type=int, default=9)
    parser.add_argument("--no-wine", action="store_true")
    parser.add_argument("--results", default=os.path.join(HERE, "results"))
    args = parser.parse_args()

    counts = [int(c) for c in args.counts.split(",")]
    raw_dir = os.path.join(args.results, "raw")
    os.makedirs(raw_dir, exist_ok=True)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    began = time.monotonic()
    res = {"date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine(), "counts": counts,
           "rows": {}, "service": {"binary": os.path.relpath(args.corvane, ROOT), "build_type": build_type(args.corvane),
                                   "commit": commit()}}
    floor = os.path.join(args.tools, "floor")
    lua = os.path.join(HERE, "latency.lua")
    undo_limits = ensure_limits(max(counts))
    folder, sleeper = prepare_sleeper(args.tools)
    pool = []
    service = None
    try:
        if not wait_port_free(60):
            raise SystemExit("port 5000 on 127.0.0.1 is in use by another program; stop it and run again")
        out_path = os.path.join(raw_dir, "service.log")
        # Start-up: one unmeasured start to warm the caches, then the measured ones.
        starts = []
        for i in range(args.starts + 1):
            proc, timing = start_service(args.corvane, out_path)
            timing["rss_kib"] = status_kib(proc.pid, "VmRSS")
            end([proc])
            if i > 0:
                starts.append(timing)
            if not wait_port_free(10):
                raise SystemExit("port 5000 stayed busy after the service ended")
        svc = res["service"]
        svc["starts"] = starts
        svc["listening_ms"] = statistics.median(s["listening_ms"] for s in starts)
        svc["first_health_ms"] = statistics.median(s["first_health_ms"] for s in starts)
        svc["first_answer_ms"] = svc["first_health_ms"] - 100.0
        log(f"start: listening {svc['listening_ms']:.1f} ms, first /health {svc['first_health_ms']:.1f} ms")

        service, _ = start_service(args.corvane, out_path)
        time.sleep(0.5)
        svc["rss_start_kib"] = status_kib(service.pid, "VmRSS")
        svc["burst"] = health_burst(16)
        log(f"RSS after start {svc['rss_start_kib']} KiB; 16 x /health {svc['burst']}")
        end([service])
        service = None
        wait_port_free(10)

        where = {}
        for count in counts:
            spawn_sleepers(sleeper, count - len(pool), pool)
            time.sleep(0.5)
            log(f"{count} extra processes ({process_count()} in all)")
            row = {"processes": process_count()}
            # A fresh service per count, so each peak resident set belongs to this count alone.
            service, _ = start_service(args.corvane, out_path)
            row["corvane"] = listing_batch(service.pid, pool, args.seconds)
            row["hwm_sequential_kib"] = status_kib(service.pid, "VmHWM")
            log(f"  corvane {row['corvane']}")
            if row["corvane"].get("status") == 200:
                row["wrk1"] = wrk_latency(lua, 1, max(2, int(args.seconds)))
                reset_peak(service.pid)
                row["wrk16"] = wrk_latency(lua, 16, max(2, int(args.seconds)))
                row["hwm_16_kib"] = status_kib(service.pid, "VmHWM")
                log(f"  wrk {row['wrk1']} {row['wrk16']}")
            # Rounds taken in turn, keeping each reader's cheapest: other work on the machine
            # only ever adds CPU time.
            for round_number in range(args.rounds):
                if round_number > 0 and row["corvane"].get("status") == 200:
                    row["corvane"] = cheapest(row["corvane"], listing_batch(service.pid, pool, args.seconds))
                row["floor"] = cheapest(row.get("floor"), run_json([floor, "--seconds", str(args.seconds * 0.7)]))
                row["psutil"] = cheapest(row.get("psutil"), run_json(
                    ["/usr/bin/python3", os.path.join(HERE, "psutil_list.py"), str(args.seconds)]))
                row["ps"] = cheapest(row.get("ps"), ps_cpu(args.seconds * 0.7))
            log(f"  floor {row['floor']}")
            log(f"  psutil {row['psutil']}")
            log(f"  ps {row['ps']}")
            res["rows"][str(count)] = row
            if count == counts[-1]:
                where = where_time_goes(args, service, row, floor, raw_dir)
            end([service])
            service = None
            if not wait_port_free(10):
                raise SystemExit("port 5000 stayed busy after the service ended")
        if res["rows"][str(counts[-1])]["corvane"].get("status") == 200:
            where["one_arena"] = one_arena(args, pool, out_path, lua)

        top = res["rows"][str(counts[-1])]
        svc["hwm_kib"] = top.get("hwm_sequential_kib")
        svc["hwm_16_kib"] = top.get("hwm_16_kib")
        res["where"] = where
        end(pool)
        pool = []
        if not args.no_wine:
            res["wine"] = wine_row(args, args.tools, raw_dir)
            log(f"wine {res['wine']}")
    finally:
        end_everything()
        undo_limits()
        shutil.rmtree(folder, ignore_errors=True)

    res["duration_s"] = time.monotonic() - began
    res["targets"] = targets_of(res)
    report = build_report(res)
    stamp = datetime.datetime.now().strftime("%Y-%m-%d-%H%M")
    with open(os.path.join(raw_dir, f"{stamp}.json"), "w") as f:
        json.dump(res, f, indent=1)
    for name in ("latest.md", f"{stamp}.md"):
        with open(os.path.join(args.results, name), "w") as f:
            f.write(report)
    print(report)
    log(f"written {os.path.relpath(os.path.join(args.results, 'latest.md'), ROOT)} and {stamp}.md")


if __name__ == "__main__":
    main()
