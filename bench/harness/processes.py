"""Processes the bench owns and what it reads about them from /proc.

Every process is started here and ended by its pid (SIGTERM, then SIGKILL after 10 s).
"""
import os
import platform
import pwd
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")
SLEEPER_NAME = "corvane-bench-idle-sleeper"  # longer than the kernel's 15-character comm
SLEEPER_LIFETIME = 1800  # seconds; a crashed run's idle processes end by themselves
OTHER_USER = "nobody"
OTHER_USER_EVERY = 50  # one idle process in 50 runs as OTHER_USER when we are root

started = []  # every process this run started and has not reaped yet, as Popen objects


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def start(argv, nofile=None, **kwargs):
    """Starts a process; `nofile` sets its descriptor limit (soft and hard) before it runs."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    kwargs.setdefault("stderr", subprocess.DEVNULL)
    kwargs["preexec_fn"] = descriptor_limit(nofile)
    proc = subprocess.Popen(argv, **kwargs)
    started.append(proc)
    return proc


def descriptor_limit(nofile):
    """What a child runs before its program to have `nofile` as its descriptor limit, or None."""
    if not nofile:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))


def end(procs, timeout=10.0):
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


def cpu_of(pid):
    """(user, system) CPU seconds of a whole process, from its own /proc/<pid>/stat."""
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
    """Resets VmHWM to the current resident set, so each phase has its own peak."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def load_average():
    """The machine's load over the last minute, as a one-item list (runs note it at start and end)."""
    with open("/proc/loadavg") as f:
        return [float(f.read().split()[0])]


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), model)
    distro = ""
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            distro = next((line.split("=", 1)[1].strip().strip('"') for line in f
                           if line.startswith("PRETTY_NAME=")), "")
    return {"cores": os.cpu_count(), "cpu_model": model, "kernel": platform.release(), "distro": distro,
            "memory_gib": round(kib_field("/proc/meminfo", "MemTotal") / 1024 / 1024, 1),
            "nofile_hard": resource.getrlimit(resource.RLIMIT_NOFILE)[1]}


def ensure_limits(extra):
    """Raises the process limits this run needs; returns a function that restores them."""
    restore = []
    with open("/proc/loadavg") as f:
        need = int(f.read().split()[3].split("/")[1]) + extra + 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    # Root is not held to RLIMIT_NPROC; anyone may raise the soft limit up to the hard one.
    if soft != resource.RLIM_INFINITY and soft < need and os.geteuid() != 0:
        resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
        log(f"raised RLIMIT_NPROC from {soft} to {hard} for this run")
    # pid_max inside the run's pid namespace is its own; bench/run.sh makes room in the machine's.
    for path in ("/proc/sys/kernel/threads-max",):
        with open(path) as f:
            current = int(f.read())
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


class Herd:
    """The idle processes: forks of bench/idle/herd.cpp under SLEEPER_NAME, grown batch by batch."""

    def __init__(self, tools):
        self.folder = tempfile.mkdtemp(prefix="corvane-bench-")
        os.chmod(self.folder, 0o755)
        self.program = os.path.join(self.folder, SLEEPER_NAME)
        shutil.copy(os.path.join(tools, "herd"), self.program)
        os.chmod(self.program, 0o755)
        self.herds = []
        self.pids = set()
        self.other_user_pids = set()

    def grow_to(self, count):
        missing = count - len(self.pids)
        if missing <= 0:
            return
        argv = [self.program, str(missing), str(SLEEPER_LIFETIME)]
        if os.geteuid() == 0:
            account = pwd.getpwnam(OTHER_USER)
            argv += [str(account.pw_uid), str(account.pw_gid), str(OTHER_USER_EVERY)]
        herd = start(argv, stdout=subprocess.PIPE, text=True)
        self.herds.append(herd)
        pids = []
        for line in herd.stdout:
            if line.startswith("ready"):
                break
            pids.append(int(line))
        self.pids.update(pids)
        if os.geteuid() == 0:
            self.other_user_pids.update(pids[::OTHER_USER_EVERY])
        if len(pids) < missing:
            log(f"only {len(pids)} of {missing} idle processes could be started")

    def close(self):
        end(self.herds, timeout=60)
        self.herds, self.pids, self.other_user_pids = [], set(), set()
        shutil.rmtree(self.folder, ignore_errors=True)
