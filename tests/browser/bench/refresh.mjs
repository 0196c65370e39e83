// The page's main-thread time per refresh, in Chromium, at each row count in BENCH_ROWS (default
// 5000,20000), in both views: Chromium's own task time on the page's main thread
// (Performance.getMetrics, TaskDuration) over REFRESHES refreshes of a made-up listing, divided
// by their number, beside the page's own timing of applying one; and the long tasks (over 50 ms)
// while the list scrolls through a refresh. The listing changes every figure of every process on
// every refresh (`churn`), or those of one process in twenty as on a desktop (`desktop`).
// Prints one JSON line (bench/bench.py reads its `results`: the applications view, churn); with
// --markdown FILE it also writes the tables there.
// Run: CORVANE_EXE=build/corvane node bench/refresh.mjs [--markdown ../../bench/results/page-latest.md]
import { readFile, readdir, writeFile } from 'node:fs/promises';
import os from 'node:os';

import { launchBrowser } from '../support/browser.mjs';
import { WINDOWS_ABOUT, fakeFacts, fakeListing } from '../support/fake-listing.mjs';
import { seedView } from '../support/page.mjs';
import { ORIGIN, startService } from '../support/service.mjs';

const COUNTS = (process.env.BENCH_ROWS ?? '5000,20000').split(',').map(Number);
const REFRESHES = 12;
const markdown = process.argv.includes('--markdown') ? process.argv[process.argv.indexOf('--markdown') + 1] : null;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// The listing of round `round`: with `desktop`, one process in twenty takes that round's figures.
function listingOf(rows, round, pattern) {
    if (pattern === 'churn') return fakeListing(rows, round);
    const base = new Map(fakeListing(rows, 0).map((record) => [record.pid, record]));
    const moved = fakeListing(rows, round).filter((record) => record.pid % 20 === round % 20);
    for (const record of moved) base.set(record.pid, record);
    return [...base.values()].sort((a, b) => b.cpu - a.cpu || b.mem - a.mem);
}

const listingsApplied = () => Number(document.documentElement.dataset.listings ?? 0);

// The CPU time the page's main thread ran, from the kernel's own account (schedstat, ns) of
// every renderer's main thread (a renderer process's first thread); only the measured page's
// renderer is busy. On a loaded machine this is the page's work, where Chromium's task times also
// hold the waits for a CPU.
async function rendererMainCpuMs() {
    let total = 0;
    for (const pid of await readdir('/proc')) {
        if (!/^\d+$/.test(pid)) continue;
        try {
            if (!(await readFile(`/proc/${pid}/cmdline`, 'utf8')).includes('--type=renderer')) continue;
            total += Number((await readFile(`/proc/${pid}/task/${pid}/schedstat`, 'utf8')).split(' ')[0]) / 1e6;
        } catch {
            // not ours to read, or it ended meanwhile
        }
    }
    return total;
}

async function measure(browser, { rows, view, pattern }) {
    const page = await browser.newPage();
    await seedView(page, view);
    await page.addInitScript(() => {
        window.bench = { applied: [], longTasks: [] };
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
                if (entry.name === 'listing-apply') window.bench.applied.push(entry.duration);
            }
        }).observe({ type: 'measure' });
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) window.bench.longTasks.push(entry.duration);
        }).observe({ type: 'longtask' });
    });
    // Each refresh gets new bodies, built before the page asks, so their cost is the bench's.
    let round = 0;
    let records = listingOf(rows, round, pattern);
    let listing = JSON.stringify(records);
    let facts = JSON.stringify(fakeFacts(records));
    const json = (route, body) => route.fulfill({ contentType: 'application/json', body });
    await page.route(`${ORIGIN}/processes`, async (route) => {
        await json(route, listing);
        round += 1;
        records = listingOf(rows, round, pattern);
        listing = JSON.stringify(records);
    });
    await page.route(`${ORIGIN}/process-facts`, async (route) => {
        await json(route, facts);
        facts = JSON.stringify(fakeFacts(records));
    });
    await page.route(`${ORIGIN}/about`, (route) => json(route, JSON.stringify(WINDOWS_ABOUT)));
    // Polled once a second, so the waiting itself costs the page next to nothing.
    const applied = (n) => page.waitForFunction((k) => Number(document.documentElement.dataset.listings ?? 0) >= k, n, { timeout: 180_000, polling: 1000 });
    await page.goto(`${ORIGIN}/`);
    await applied(2);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics
        .find((m) => m.name === 'TaskDuration').value;
    const start = await page.evaluate(listingsApplied);
    const firstApplied = await page.evaluate(() => window.bench.applied.length);
    const before = await taskSeconds();
    const cpuBefore = await rendererMainCpuMs();
    await applied(start + REFRESHES);
    const after = await taskSeconds();
    const cpuAfter = await rendererMainCpuMs();
    const done = await page.evaluate(listingsApplied);
    const applies = (await page.evaluate(() => window.bench.applied)).slice(firstApplied);

    // Scrolling through a refresh: a wheel-like 60 px a frame until two more listings came.
    const scrolling = await page.evaluate(async (selector) => {
        const list = document.querySelector(selector);
        const longBefore = window.bench.longTasks.length;
        const until = Number(document.documentElement.dataset.listings) + 2;
        let frames = 0;
        await new Promise((resolve) => {
            function frame() {
                frames += 1;
                list.scrollTop = (list.scrollTop + 60) % Math.max(1, list.scrollHeight - list.clientHeight);
                if (Number(document.documentElement.dataset.listings) >= until) resolve();
                else requestAnimationFrame(frame);
            }
            requestAnimationFrame(frame);
        });
        const tasks = window.bench.longTasks.slice(longBefore);
        return { frames, long_tasks: tasks.length, longest_task_ms: tasks.length ? Math.max(...tasks) : 0 };
    }, view === 'apps' ? '#apps-view' : '#table-wrap');
    await page.close();
    return {
        rows,
        view,
        pattern,
        refreshes: done - start,
        main_thread_ms: (1e3 * (after - before)) / (done - start),
        main_thread_cpu_ms: (cpuAfter - cpuBefore) / (done - start),
        apply_median_ms: median(applies),
        ...scrolling,
    };
}

// What an empty tab costs Chromium's renderer main thread in the same time as one refresh: its
// own timers and messages, which no page can save.
async function blankTab(browser) {
    const page = await browser.newPage();
    await page.goto('data:text/html,<p>Blank</p>');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const before = await rendererMainCpuMs();
    await new Promise((resolve) => setTimeout(resolve, REFRESHES * 2500));
    const after = await rendererMainCpuMs();
    await page.close();
    return (after - before) / REFRESHES;
}

function table(results, blank) {
    const lines = [
        '| view | listing | rows | main thread per refresh: CPU | less an empty tab\'s | its tasks, wall | applying one (median) | long tasks while scrolling through 2 refreshes | longest |',
        '|---|---|---|---|---|---|---|---|---|',
    ];
    for (const r of results) {
        lines.push(`| ${r.view} | ${r.pattern} | ${r.rows.toLocaleString('en')} | ${r.main_thread_cpu_ms.toFixed(1)} ms | ${(r.main_thread_cpu_ms - blank).toFixed(1)} ms | ${r.main_thread_ms.toFixed(1)} ms | ${r.apply_median_ms.toFixed(1)} ms | ${r.long_tasks} | ${r.longest_task_ms.toFixed(0)} ms |`);
    }
    return lines.join('\n');
}

// The three targets, each with the worst case measured, pass or miss, by how much, and where
// the time goes: the page's own applying of a listing (JavaScript and the texts it writes) is
// measured apart; the rest of a refresh's main-thread time is Chromium's style, layout and paint.
function targets(results, blank) {
    const lines = [
        '| target | measured (worst case) | result | by how much | where the time goes |',
        '|---|---|---|---|---|',
    ];
    const caseOf = (r) => `${r.view}, ${r.pattern}`;
    for (const [rows, limit] of [[5000, 16], [20000, 40]]) {
        const cases = results.filter((r) => r.rows === rows);
        if (cases.length === 0) continue;
        const worst = cases.reduce((a, b) => (b.main_thread_cpu_ms > a.main_thread_cpu_ms ? b : a));
        const best = cases.reduce((a, b) => (b.main_thread_cpu_ms < a.main_thread_cpu_ms ? b : a));
        const value = worst.main_thread_cpu_ms - blank;
        const apply = worst.apply_median_ms;
        lines.push(`| main thread per refresh at ${rows.toLocaleString('en')} rows ≤ ${limit} ms | ${value.toFixed(1)} ms (${caseOf(worst)}; best ${(best.main_thread_cpu_ms - blank).toFixed(1)} ms, ${caseOf(best)}) | ` +
            `${value <= limit ? 'pass' : '**miss**'} | ${value <= limit ? '–' : `${(value - limit).toFixed(1)} ms over`} | ` +
            `applying the listing ${apply.toFixed(1)} ms (median); the other ${Math.max(0, value - apply).toFixed(1)} ms style, layout and paint of the rows in view and the health strip |`);
    }
    const longest = results.reduce((a, b) => (b.longest_task_ms > a.longest_task_ms ? b : a));
    const count = results.reduce((sum, r) => sum + r.long_tasks, 0);
    const met = longest.longest_task_ms <= 50;
    lines.push(`| no long task over 50 ms while scrolling through a refresh | ${count} long tasks in ${results.length} cases, longest ${longest.longest_task_ms.toFixed(0)} ms (${caseOf(longest)}, ${longest.rows.toLocaleString('en')} rows) | ` +
        `${met ? 'pass' : '**miss**'} | ${met ? '–' : `${(longest.longest_task_ms - 50).toFixed(0)} ms over`} | ` +
        `tasks are wall time: at a load average of ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs they hold the renderer's waits for a CPU |`);
    return lines.join('\n');
}

const service = await startService();
const browser = await launchBrowser();
try {
    const all = [];
    // BENCH_CASES narrows the run, as "processes:churn,apps:desktop".
    const only = process.env.BENCH_CASES?.split(',');
    for (const pattern of ['churn', 'desktop']) {
        for (const view of ['apps', 'processes']) {
            if (only && !only.includes(`${view}:${pattern}`)) continue;
            for (const rows of COUNTS) all.push(await measure(browser, { rows, view, pattern }));
        }
    }
    const blank = await blankTab(browser);
    const results = all.filter((r) => r.view === 'apps' && r.pattern === 'churn');
    console.log(JSON.stringify({ refresh_ms: 2500, results, all, empty_tab_cpu_ms: blank }));
    if (markdown) {
        const when = new Date().toISOString().slice(0, 16).replace('T', ' ');
        await writeFile(markdown, `# The page's main thread per refresh\n\n${when} UTC, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? 'unknown'}), load average ${os.loadavg()[0].toFixed(1)}, ` +
            `Chromium headless, ${REFRESHES} refreshes each, made-up listings (tests/browser/bench/refresh.mjs). ` +
            `An empty tab costs the renderer's main thread ${blank.toFixed(1)} ms in the time of one refresh (2.5 s), taken off the figures below.\n\n` +
            `## Targets\n\n${targets(all, blank)}\n\n## Every case\n\n${table(all, blank)}\n`);
    }
} finally {
    await browser.close();
    await service.stop();
}
