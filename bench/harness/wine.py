"""The Windows row, behind --wine: corvane.exe under Wine beside a reader that opens every process
(readers/win_floor.cpp), with idle processes of its own, in a private Wine prefix."""
import json
import os
import shutil
import statistics
import subprocess
import time

from .client import PORT, Connection, wait_port_free
from .processes import cpu_of, end, log, start

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHILDREN = 200
LISTINGS = 9


def run_json(argv, env):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=300, env=env)
    return json.loads(next(line for line in reversed(out.stdout.splitlines()) if line.startswith("{")))


def get(path):
    with Connection() as c:
        return c.get(path)


def row(args, raw_dir):
    build = args.windows_build
    exe, floor, sleeper = (os.path.join(build, name) for name in ("corvane.exe", "win_floor.exe", "win_sleeper.exe"))
    if not all(os.path.exists(p) for p in (exe, floor, sleeper)):
        return {"skipped": f"{os.path.relpath(build, ROOT)} holds no Windows bench build"}
    runner = os.path.join(ROOT, "cmake", "wine-run.sh")
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "bench-wineprefix"), CORVANE_NO_BROWSER="1",
               WINEDEBUG="-all")
    if not os.path.isdir(env["WINEPREFIX"]):
        log("creating the private Wine prefix (once)")
        subprocess.run([runner, "wineboot", "--init"], env=env, capture_output=True, timeout=300)
    children = [start([runner, sleeper, "600"], env=env) for _ in range(CHILDREN)]
    service = None
    try:
        deadline = time.monotonic() + 180
        while run_json([runner, floor, "--iterations", "1", "--warmup", "0"], env)["snapshot"] < CHILDREN:
            if time.monotonic() > deadline:
                return {"skipped": "the idle processes did not all start under Wine"}
            time.sleep(2)
        baseline = min((run_json([runner, floor, "--seconds", "2"], env) for _ in range(2)),
                       key=lambda b: b["wall_ms"])
        if not wait_port_free(30):
            return {"skipped": f"port {PORT} stayed busy"}
        with open(os.path.join(raw_dir, "wine-service.log"), "ab") as out:
            service = start([runner, exe], env=env, stdout=out, stderr=out)
        deadline = time.monotonic() + 120
        while True:
            if service.poll() is not None or time.monotonic() > deadline:
                return {"skipped": "corvane.exe did not answer under Wine"}
            try:
                if get("/health")[0] == 200:
                    break
            except OSError:
                time.sleep(0.2)
        get("/processes")  # the first listing fills the caches
        times = []
        user0, sys0 = cpu_of(service.pid)
        for _ in range(LISTINGS):
            t0 = time.perf_counter()
            status, body = get("/processes")
            times.append(time.perf_counter() - t0)
        user1, sys1 = cpu_of(service.pid)
        wall = 1e3 * statistics.median(times)
        return {"service_wall_ms": wall, "service_cpu_ms": 1e3 * (user1 - user0 + sys1 - sys0) / LISTINGS,
                "records": len(json.loads(body)), "baseline": baseline, "ratio": wall / baseline["wall_ms"]}
    finally:
        end(([service] if service else []) + children)
        # The prefix's server and its service processes leave by themselves once ours are gone.
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        subprocess.run([server, "-w"], env=env, timeout=60, capture_output=True)


def report_lines(w):
    if w.get("skipped"):
        return [f"Skipped: {w['skipped']}."]
    b = w["baseline"]
    return [f"{CHILDREN} extra idle processes; wall time per listing (under Wine most of it is wineserver's, "
            "outside both programs):", "",
            "| | wall, ms | own CPU, ms | records |", "|---|---|---|---|",
            f"| corvane.exe GET /processes (median of {LISTINGS}) | {w['service_wall_ms']:.2f} | "
            f"{w['service_cpu_ms']:.2f} | {w['records']} |",
            f"| a reader that opens every process | {b['wall_ms']:.2f} | {b['cpu_ms']:.2f} | {b['records']} |",
            f"| **corvane.exe ÷ that reader** | {w['ratio']:.2f}× | | |"]
