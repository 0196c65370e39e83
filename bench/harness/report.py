"""The Markdown report of one run: tables by process count, clients at once, descriptor limits,
the page, start-up, and every target with its figure before this round of work."""
import statistics

from . import profiling, wine
from .processes import OTHER_USER, OTHER_USER_EVERY

CONTENDER_NAMES = {"corvane": "Corvane", "kept_floor": "kept-descriptor floor", "path_reader": "path reader",
                   "psutil": "psutil", "ps": "ps"}


def fmt(value, digits=2, suffix=""):
    if value is None:
        return "n/a"
    if abs(value) >= 100:
        return f"{value:,.0f}{suffix}"
    return f"{value:.{digits}f}{suffix}"


def mib(kib):
    return kib / 1024 if kib else None


def ratio(a, b):
    return a / b if a is not None and b else None


def ok_corvane(r):
    return r.get("status", 200) == 200 and r.get("cpu_ms") is not None


def median_of(rounds, name, key="cpu_ms"):
    values = [r[name][key] for r in rounds or [] if name in r and ok_corvane(r[name]) and r[name].get(key) is not None]
    return statistics.median(values) if values else None


def outside_of(rounds, key="ratio", who=None):
    """The outside method's figure `key` in each round (of the service or the floor with `who`)."""
    values = []
    for r in rounds or []:
        got = r.get("outside")
        if got and who:
            got = got.get(who)
        if got and got.get(key) is not None:
            values.append(got[key])
    return values


def median_or_none(values):
    return statistics.median(values) if values else None


def spread(values, digits=2, suffix="×"):
    """Median with the range over rounds: "1.08× (1.02–1.11)"."""
    if not values:
        return "n/a"
    return f"{fmt(statistics.median(values), digits, suffix)} ({fmt(min(values), digits)}–{fmt(max(values), digits)})"


def median_ratio(rounds, a, b):
    """The median over rounds of a ÷ b, each ratio taken within one round."""
    values = [ratio(r[a]["cpu_ms"], r[b]["cpu_ms"]) for r in rounds or []
              if ok_corvane(r[a]) and ok_corvane(r[b])]
    return statistics.median(values) if values else None


def per_process_us(rounds, name="corvane"):
    cpu, records = median_of(rounds, name), median_of(rounds, name, "records")
    return 1e3 * cpu / records if cpu and records else None


def clients(row, n):
    return next((c for c in row.get("at_once", []) if c["clients"] == n), {})


class Figures:
    """The figures the report and the targets read, looked up by count."""

    def __init__(self, res):
        self.res = res
        self.rows = res["rows"]

    def row(self, count):
        return self.rows.get(str(count), {})

    def rounds(self, count):
        return self.row(count).get("rounds")

    def floor_ratio(self, count):
        return median_ratio(self.rounds(count), "corvane", "kept_floor")

    def outside_ratios(self, count, nofile=None):
        rounds = self.rounds(count) if nofile is None else self.row(count).get("limits", {}).get(str(nofile))
        return outside_of(rounds)

    def desktop_ratios(self, case):
        return [r[case]["ratio"] for r in self.res.get("desktop", {}).get("rounds", []) if case in r]

    def desktop_ms(self, case, who="service", key="cpu_ms"):
        return median_or_none([r[case][who][key] for r in self.res.get("desktop", {}).get("rounds", []) if case in r])

    def psutil_ratio(self, count):
        return median_ratio(self.rounds(count), "psutil", "corvane")

    def sequential(self, count, key):
        return median_of(self.rounds(count), "corvane", key)

    def at_once_ratio(self, count, n, key):
        return ratio(clients(self.row(count), n).get(key), self.sequential(count, key))

    def peak_mib(self, count, n):
        return mib(clients(self.row(count), n).get("peak_kib"))

    def after_leaving(self, count):
        return self.row(count).get("after_leaving", {}).get("work_after_s")

    def limit_cost(self, count, nofile, name="corvane"):
        return per_process_us(self.row(count).get("limits", {}).get(str(nofile)), name)

    def limit_step(self, nofile, high=20000, low=5000):
        return ratio(self.limit_cost(high, nofile), self.limit_cost(low, nofile))


def all_within(values, test):
    return None if not values or any(v is None for v in values) else all(test(v) for v in values)


def page_worst(f, rows, key, less=0.0):
    """The largest `key` at `rows` over the page's views and listing patterns, less `less`, or None."""
    values = [r.get(key) for r in (f.res.get("page") or {}).get("all", []) if r.get("rows") == rows]
    return None if not values or None in values else max(values) - less


def long_task_text(value):
    return "none" if value == 0 else fmt(value, 0, " ms")


def targets(f):
    """(measure, figure before, target, measured, pass) for each target of this round of work,
    then the standing targets of the rounds before."""
    outside5, outside20 = (median_or_none(f.outside_ratios(c)) for c in (5000, 20000))
    refresh = median_or_none(f.desktop_ratios("refresh"))
    blank = (f.res.get("page") or {}).get("empty_tab_cpu_ms", 0.0)
    main5, main20 = (page_worst(f, rows, "main_thread_cpu_ms", blank) for rows in (5000, 20000))
    long_task = [page_worst(f, rows, "longest_task_ms") for rows in (5000, 20000)]
    p50 = f.at_once_ratio(5000, 16, "p50_ms")
    cpu16 = f.at_once_ratio(5000, 16, "cpu_ms")
    peaks = [f.peak_mib(5000, 64), f.peak_mib(20000, 64)]
    left = f.after_leaving(5000)
    step = f.limit_step(20000)
    start = f.res.get("start", {})
    burst = start.get("health_burst", {})
    path5 = median_ratio(f.rounds(5000), "corvane", "path_reader")
    return [
        ("Corvane ÷ kept floor at +5,000, outside method (median of rounds)", "1.46", "≤ 1.15",
         spread(f.outside_ratios(5000)), all_within([outside5], lambda v: v <= 1.15), over(outside5, 1.15)),
        ("Corvane ÷ kept floor at +20,000, outside method, against the floor that fits the limit",
         "1.45", "≤ 1.20", spread(f.outside_ratios(20000)), all_within([outside20], lambda v: v <= 1.20),
         over(outside20, 1.20)),
        (f"ordinary desktop ({fmt(f.res.get('desktop', {}).get('processes'), 0)} processes): the page's refresh "
         "(/processes + /process-facts) ÷ the floor's listing", "8.7 (almost empty namespace)", "≤ 1.5",
         spread(f.desktop_ratios("refresh")), all_within([refresh], lambda v: v <= 1.5), over(refresh, 1.5)),
        ("page main thread per refresh at 5,000 / 20,000 rows (its CPU less an empty tab's, the worst "
         "of both views and listing patterns)", "80.1 / 178 ms", "≤ 16 / 40 ms", f"{fmt(main5, 1)} / {fmt(main20, 1)} ms",
         None if main5 is None or main20 is None else main5 <= 16 and main20 <= 40,
         over_each([main5, main20], [16, 40])),
        ("longest main-thread task over 50 ms while scrolling through refreshes, 5,000 / 20,000 rows", "n/a",
         "none", " / ".join(long_task_text(v) for v in long_task), all_within(long_task, lambda v: v == 0)),
        ("peak RSS at +5,000 / +20,000 with 64 clients", "19.0 / 53.1 MiB", "≤ 16 / 40 MiB",
         " / ".join(fmt(v, 2) for v in peaks) + " MiB",
         all_within(peaks, lambda v: True) and peaks[0] <= 16 and peaks[1] <= 40,
         over_each(peaks, [16, 40], 2, " MiB")),
        ("16 clients at once at +5,000: p50 ÷ one client's p50 (standing)", "2.15", "≤ 2", fmt(p50, 2, "×"),
         all_within([p50], lambda v: v <= 2)),
        ("CPU per request, 16 clients at once at +5,000, ÷ sequential (standing)", "0.16", "≤ 0.25",
         fmt(cpu16, 2, "×"), all_within([cpu16], lambda v: v <= 0.25)),
        ("work after clients left, 64 clients at +5,000 (standing)", "0.044 s", "< 0.2 s", fmt(left, 3, " s"),
         all_within([left], lambda v: v < 0.2)),
        ("per-process cost at +20,000 ÷ at +5,000, descriptor limit 20,000 (standing)", "1.12", "≤ 1.20",
         fmt(step, 2, "×"), all_within([step], lambda v: v <= 1.20)),
        ("Corvane ÷ path reader at +5,000 (standing)", "0.31", "≤ 1.0", fmt(path5, 2, "×"),
         all_within([path5], lambda v: v <= 1.0)),
        ("RSS after start (standing)", "5.0 MiB", "≤ 8 MiB", fmt(mib(start.get("rss_start_kib")), 1, " MiB"),
         all_within([mib(start.get("rss_start_kib"))], lambda v: v <= 8)),
        ("start to first answer, less /health's 0.1 s sample (standing)", "9.9 ms", "< 50 ms",
         fmt(start.get("first_answer_ms"), 1, " ms"), all_within([start.get("first_answer_ms")], lambda v: v < 50)),
        ("16 × /health at once, each (standing)", "101–109 ms", "≈ 0.1 s",
         f"{fmt(burst.get('min_ms'))}–{fmt(burst.get('max_ms'))} ms",
         None if burst.get("max_ms") is None else burst["answered"] == 16 and 100 <= burst["min_ms"]
         and burst["max_ms"] < 200),
    ]


def verdict(ok, by=None):
    """The result cell: a miss says by how much where the target row gives it."""
    if ok is None:
        return "not measured"
    return "pass" if ok else "**miss**" + (f" by {by}" if by else "")


def over(value, limit, digits=2, suffix=""):
    """How far `value` lies above `limit`, as text, or None where it does not."""
    return None if value is None or value <= limit else fmt(value - limit, digits, suffix)


def over_each(values, limits, digits=1, suffix=" ms"):
    parts = [over(v, limit, digits, suffix) for v, limit in zip(values, limits)]
    return None if not any(parts) else " / ".join(p or "0" for p in parts)


def table(head, rows):
    return ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)] + ["| " + " | ".join(r) + " |" for r in rows]


def split(rounds, name):
    cpu, user, system = (median_of(rounds, name, k) for k in ("cpu_ms", "user_ms", "sys_ms"))
    return "n/a" if cpu is None else f"{fmt(cpu)} ({fmt(user)} + {fmt(system)})"


def split_outside(rounds, who):
    cpu, user, system = (median_or_none(outside_of(rounds, k, who)) for k in ("cpu_ms", "user_ms", "sys_ms"))
    return "n/a" if cpu is None else f"{fmt(cpu)} ({fmt(user)} + {fmt(system)})"


def floor_mode(rounds):
    """The descriptor limit and which floor ran: two kept descriptors per process, or the stat file only."""
    modes = [r["outside"]["floor_mode"] for r in rounds or [] if r.get("outside")]
    if not modes:
        return "n/a"
    m = modes[-1]
    kind = "two descriptors" if m.get("pairs") else "stat file only"
    return f"{m.get('nofile', 0):,}: {kind}, {m.get('kept', 0):,} of {m.get('records', 0):,} kept"


def outside_table(f, counts):
    head = [""] + [f"+{c:,}" for c in counts]
    rs = [f.rounds(c) for c in counts]
    rows = [
        ["**Corvane ÷ kept floor**, median (range) of rounds"] + [spread(outside_of(r)) for r in rs],
        ["Corvane ÷ kept floor, system time only"] + [
            spread([o["service"]["sys_ms"] / o["floor"]["sys_ms"] for o in (x.get("outside") for x in r or [])
                    if o and o["floor"]["sys_ms"]]) for r in rs],
        ["Corvane, CPU ms per GET /processes (user + sys)"] + [split_outside(r, "service") for r in rs],
        ["kept floor, CPU ms per listing (user + sys)"] + [split_outside(r, "floor") for r in rs],
        ["descriptor limit: the floor that ran"] + [floor_mode(r) for r in rs],
    ]
    return table(head, rows)


def desktop_table(f):
    d = f.res.get("desktop")
    if not d or not d.get("rounds"):
        return ["The ordinary desktop: not run."]
    rows = []
    for case, label in (("listing", "GET /processes"), ("refresh", "one refresh: /processes, then /process-facts")):
        rows.append([f"{label}: service CPU, ms (user + sys)", desktop_split(f, case)])
        rows.append([f"{label} ÷ the floor's listing", spread(f.desktop_ratios(case))])
    rows += [
        ["kept floor, CPU ms per listing (user + sys)", desktop_split(f, "listing", "floor")],
        ["GET /process-facts after its listing: service CPU, ms",
         fmt(ratio_diff(f.desktop_ms("refresh"), f.desktop_ms("listing")))],
        ["GET /about (what every request costs): service CPU, µs",
         fmt(None if f.desktop_ms("request") is None else 1e3 * f.desktop_ms("request"))],
    ]
    session = d.get("session")
    if session:
        rows += [
            [f"page open for {session['seconds']:.0f} s ({session['refreshes']} refreshes, {session['health']} "
             f"× /health): service CPU per minute, ms", fmt(session["cpu_ms_per_minute"])],
            ["the floor listing at the same rhythm, CPU per minute, ms (÷)",
             f"{fmt(session.get('floor_ms_per_minute'))} "
             f"({fmt(ratio(session['cpu_ms_per_minute'], session.get('floor_ms_per_minute')), 2, '×')})"],
        ]
    rows.append(["peak RSS, MiB", fmt(mib(d.get("peak_kib")), 1)])
    return table(["ordinary desktop, " + f"{d['processes']:,} processes", "figure"], rows)


def desktop_excess(f):
    """Where the refresh's cost above the floor's listing goes, in one sentence."""
    floor, listing, refresh, request = (f.desktop_ms("listing", "floor"), f.desktop_ms("listing"),
                                        f.desktop_ms("refresh"), f.desktop_ms("request"))
    if None in (floor, listing, refresh, request):
        return []
    return ["", f"Above the floor's listing ({fmt(floor)} ms) one refresh costs {fmt(refresh - floor)} ms more: "
            f"GET /processes {fmt(listing - floor)} ms more than the floor's listing, GET /process-facts "
            f"{fmt(refresh - listing)} ms, and each of the two requests' own cost (reading, parsing and "
            f"answering it, the hand-offs between threads, as GET /about) is {fmt(1e3 * request, 0)} µs of "
            "that. By kind of work: docs/performance.md, \"The open page on an ordinary desktop\"."]


def desktop_split(f, case, who="service"):
    return (f"{fmt(f.desktop_ms(case, who))} ({fmt(f.desktop_ms(case, who, 'user_ms'))} + "
            f"{fmt(f.desktop_ms(case, who, 'sys_ms'))})")


def ratio_diff(a, b):
    return a - b if a is not None and b is not None else None


def summary_of_desktop(d):
    return {case: [round(r[case]["ratio"], 3) for r in d["rounds"]] for case in d["rounds"][0]} | \
        {"session": d.get("session")}


def listing_table(f, counts):
    head = [""] + [f"+{c:,}" for c in counts]
    rs = [f.rounds(c) for c in counts]
    rows = [
        ["**Corvane ÷ kept-descriptor floor**"] + [fmt(median_ratio(r, "corvane", "kept_floor"), 2, "×") for r in rs],
        ["**Corvane ÷ path reader**"] + [fmt(median_ratio(r, "corvane", "path_reader"), 2, "×") for r in rs],
        ["**psutil ÷ Corvane**"] + [fmt(median_ratio(r, "psutil", "corvane"), 1, "×") for r in rs],
        ["**ps ÷ Corvane**"] + [fmt(median_ratio(r, "ps", "corvane"), 1, "×") for r in rs],
        ["processes listed (Corvane's records)"] + [fmt(median_of(r, "corvane", "records"), 0) for r in rs],
    ]
    for name, label in CONTENDER_NAMES.items():
        rows.append([f"{label}, CPU ms per listing (user + sys)"] + [split(r, name) for r in rs])
    rows += [
        ["Corvane CPU per listed process, µs"] + [fmt(per_process_us(r)) for r in rs],
        ["kept-descriptor floor CPU per listed process, µs"] + [fmt(per_process_us(r, "kept_floor")) for r in rs],
        ["answer size, KiB"] + [fmt(ratio(median_of(r, "corvane", "bytes"), 1024), 1) for r in rs],
        ["peak RSS after the sequential listings, MiB"] + [fmt(mib(f.row(c).get("peak_sequential_kib")), 1)
                                                            for c in counts],
        [f"our idle processes listed under their long name / as {OTHER_USER}"] + [
            f"{fmt(median_of(r, 'corvane', 'long_names'), 0)} of {c:,} / "
            f"{fmt(median_of(r, 'corvane', 'other_user'), 0)} of {len(range(0, c, OTHER_USER_EVERY))}"
            for c, r in zip(counts, rs)],
    ]
    return table(head, rows)


def clients_table(f, counts, ns):
    head = ["clients at once"] + [f"+{c:,}" for c in counts]
    rows = [["1: p50 / p99, ms (sequential)"] + [
        f"{fmt(f.sequential(c, 'p50_ms'))} / {fmt(f.sequential(c, 'p99_ms'))}" for c in counts]]
    for n in ns:
        got = [clients(f.row(c), n) for c in counts]
        rows += [
            [f"{n}: p50 / p99, ms"] + [f"{fmt(g.get('p50_ms'))} / {fmt(g.get('p99_ms'))}" for g in got],
            [f"{n}: p50 ÷ one client's p50"] + [fmt(f.at_once_ratio(c, n, "p50_ms"), 2, "×") for c in counts],
            [f"{n}: CPU per request, ms (÷ sequential)"] + [
                f"{fmt(g.get('cpu_ms'))} ({fmt(f.at_once_ratio(c, n, 'cpu_ms'), 2, '×')})" for c, g in zip(counts, got)],
            [f"{n}: peak RSS, MiB"] + [fmt(mib(g.get("peak_kib")), 1) for g in got],
            [f"{n}: answered of asked"] + [f"{g.get('answered', 'n/a')} of {g.get('asked', 'n/a')}" for g in got],
        ]
    rows.append([f"work after {max(ns)} clients left, s"] + [fmt(f.after_leaving(c), 3) for c in counts])
    return table(head, rows)


def limits_table(f, counts, limits):
    counts = [c for c in counts if f.row(c).get("limits")]
    head = ["descriptor limit"] + [f"+{c:,}" for c in counts]
    rows = []
    for nofile in limits:
        limit_rounds = [f.row(c).get("limits", {}).get(str(nofile)) for c in counts]
        rows.append([f"{nofile:,}: **Corvane ÷ kept floor**, outside method"] + [spread(outside_of(r)) for r in limit_rounds])
        rows.append([f"{nofile:,}: the floor that ran"] + [floor_mode(r) for r in limit_rounds])
        rows.append([f"{nofile:,}: Corvane µs per process"] + [fmt(f.limit_cost(c, nofile)) for c in counts])
        rows.append([f"{nofile:,}: kept-descriptor floor µs per process"] + [
            fmt(f.limit_cost(c, nofile, "kept_floor")) for c in counts])
        for name, label in (("corvane", "Corvane"), ("kept_floor", "floor")):
            rows.append([f"{nofile:,}: {label}, ÷ its cost at +5,000"] + [
                fmt(ratio(f.limit_cost(c, nofile, name), f.limit_cost(5000, nofile, name)), 2, "×")
                for c in counts])
    return table(head, rows)


def page_table(page):
    if not page or page.get("error"):
        return [f"The page: {page.get('error') if page else 'not run'}."]
    blank = page.get("empty_tab_cpu_ms", 0.0)
    rows = [[r["view"], r["pattern"], f"{r['rows']:,}", fmt(r["main_thread_cpu_ms"], 1),
             fmt(r["main_thread_cpu_ms"] - blank, 1), fmt(r["main_thread_ms"], 1), fmt(r["apply_median_ms"], 1),
             str(r["long_tasks"]), long_task_text(r["longest_task_ms"]), str(r["refreshes"])]
            for r in page["all"]]
    cpu = [r["main_thread_cpu_ms"] for r in page["all"]]
    apply = [r["apply_median_ms"] for r in page["all"]]
    return [f"An empty tab costs the renderer's main thread {fmt(blank, 1)} ms in the time of one refresh. Of the "
            f"main thread's {fmt(min(cpu), 1)}–{fmt(max(cpu), 1)} ms per refresh, the page's own applying of a "
            f"refresh (its own timing) takes {fmt(min(apply), 1)}–{fmt(max(apply), 1)} ms; the rest is Chromium's "
            "style, layout and paint of the rows in view and the health strip (docs/page.md, \"How a refresh "
            "goes\").", "",
            *table(["view", "listing", "rows", "main thread per refresh: CPU, ms", "less an empty tab's, ms",
                    "its tasks, wall, ms", "applying one (median), ms", "long tasks while scrolling",
                    "longest", "refreshes"], rows)]


def start_table(start):
    burst = start["health_burst"]
    return table(["start-up", "value"], [
        ["resident set 0.5 s after start (VmRSS)", f"{fmt(mib(start['rss_start_kib']), 1)} MiB"],
        ["start to listening (first accepted connection), median", f"{fmt(start['listening_ms'])} ms"],
        ["start to first /health answer less its 0.1 s sample, median", f"{fmt(start['first_answer_ms'])} ms"],
        ["16 × /health at once: min / max", f"{fmt(burst['min_ms'])} / {fmt(burst['max_ms'])} ms "
                                            f"({burst['answered']} answered)"],
    ])


def markdown(res):
    f = Figures(res)
    m = res["machine"]
    counts = res["counts"]
    lines = [
        f"# Corvane listing benchmark, {res['date']}", "",
        f"Machine: {m['cores']} cores ({m['cpu_model']}), {m['memory_gib']} GiB, kernel {m['kernel']}"
        f"{', ' + m['distro'] if m['distro'] else ''}, descriptor hard limit {m['nofile_hard']:,}. "
        f"Service: `{res['service']['binary']}` (Release), tree {res['service']['commit']}. "
        f"The run took {res['duration_s']:.0f} s.", "",
        f"Every CPU figure is the median of {res['rounds']} rounds taken in turn (each ratio the median of",
        "the ratios within one round), as the machine may be busy with other work. Corvane's CPU is read",
        "from its own /proc/<pid> around sequential keep-alive GET /processes, so HTTP work is in."
        + (f" Load average at start / end: {' / '.join(f'{v:.1f}' for v in res['load'])}." if res.get("load") else ""),
        "",
        "## Targets", "",
        *table(["measure", "before", "target", "measured", "result"],
               [[name, before, target, measured, verdict(ok, *by)] for name, before, target, measured, ok, *by in targets(f)]),
        "",
        "\"Before\" is the figure of the round before this one. Clients at once send their requests at the",
        "same moment: served one after another, their p50 is about half their number of listings.",
        "", "## The listing by the outside method", "",
        "The service and the kept floor measured alike from /proc (harness/outside.py): after a warm-up, turns",
        "of about 0.12 s of CPU each, keep-alive GET /processes for the service and listings for the floor,",
        "alternate within every round; each round's ratio is over its sums. The service runs with the",
        "machine's descriptor limit, the floor with the same, and the floor keeps two descriptors per",
        "process only where the limit less 64 holds them all.", "",
        *outside_table(f, counts),
        "", "## The ordinary desktop and an open page", "",
        *desktop_table(f),
        *desktop_excess(f),
        "", "## The listing by process count (each contender's own batch)", "",
        *listing_table(f, counts),
        *[f"\n+{c:,} could not be measured: {f.row(c)['error']}" for c in counts if f.row(c).get("error")],
        "", "## Clients at once", "",
        *clients_table(f, counts, res["clients"]),
        "", "## Descriptor limits: CPU per listed process", "",
        *limits_table(f, counts, res["nofile"]),
        "", "## The page in Chromium (made-up listings, one refresh every 2.5 s)", "",
        *page_table(res.get("page")),
        "", "## Start-up", "",
        *start_table(res["start"]),
    ]
    top = f.row(counts[-1]).get("profile")
    if top:
        lines += ["", f"## Where the time goes at +{counts[-1]:,}", "", *profiling.report_lines(top)]
    if res.get("wine"):
        lines += ["", "## Windows under Wine", "", *wine.report_lines(res["wine"])]
    return "\n".join(lines) + "\n"
