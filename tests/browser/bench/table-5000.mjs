// Measures the page with 5,000 made-up processes: time to apply each refresh, long tasks, and
// frame times while scrolling. Run: CORVANE_EXE=build/corvane node bench/table-5000.mjs
// BENCH_VIEW=apps measures the applications view instead (with made-up facts, no scrolling).
import { launchBrowser } from '../support/browser.mjs';
import { WINDOWS_ABOUT, fakeFacts, fakeListing } from '../support/fake-listing.mjs';
import { seedView } from '../support/page.mjs';
import { ORIGIN, startService } from '../support/service.mjs';

const COUNT = Number(process.env.BENCH_ROWS ?? 5000);
const REFRESHES = 10;
const VIEW = process.env.BENCH_VIEW === 'apps' ? 'apps' : 'processes';

function summary(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (n=${sorted.length})`;
}

const service = await startService();
const browser = await launchBrowser();
try {
    const page = await browser.newPage();
    await seedView(page, VIEW);
    await page.addInitScript(() => {
        window.benchEntries = { apply: [], longTasks: [] };
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
                if (entry.name === 'listing-apply') window.benchEntries.apply.push(entry.duration);
            }
        }).observe({ type: 'measure' });
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) window.benchEntries.longTasks.push(entry.duration);
        }).observe({ type: 'longtask' });
    });
    let round = 0;
    let latest = [];
    const json = (route, body) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(body) });
    await page.route(`${ORIGIN}/processes`, (route) => json(route, latest = fakeListing(COUNT, round++)));
    await page.route(`${ORIGIN}/process-facts`, (route) => json(route, fakeFacts(latest.length ? latest : fakeListing(COUNT, round))));
    await page.route(`${ORIGIN}/about`, (route) => json(route, WINDOWS_ABOUT));
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction((n) => window.benchEntries.apply.length >= n, REFRESHES, { timeout: 60_000, polling: 500 });

    // A wheel-like scroll moves a few rows a frame; a jump replaces every rendered row each frame.
    const scroll = (pixelsPerFrame) => page.evaluate((perFrame) => new Promise((resolve) => {
        const wrap = document.getElementById('table-wrap');
        wrap.scrollTop = 0;
        const step = perFrame || (wrap.scrollHeight - wrap.clientHeight) / 120;
        const times = [];
        let last = performance.now();
        function frame(now) {
            times.push(now - last);
            last = now;
            if (times.length > 120) return resolve(times.slice(1));
            wrap.scrollTop += step;
            requestAnimationFrame(frame);
        }
        requestAnimationFrame(frame);
    }), pixelsPerFrame);
    const wheel = VIEW === 'processes' ? await scroll(120) : null;
    const jumps = VIEW === 'processes' ? await scroll(0) : null;
    const searchMs = await page.evaluate(() => new Promise((resolve) => {
        const input = document.getElementById('search');
        const summaryText = document.getElementById('summary');
        const start = performance.now();
        new MutationObserver((_, observer) => {
            observer.disconnect();
            resolve(performance.now() - start - 120);
        }).observe(summaryText, { childList: true, characterData: true, subtree: true });
        input.value = 'svc-';
        input.dispatchEvent(new Event('input'));
    }));
    const entries = await page.evaluate(() => window.benchEntries);
    const rows = await page.locator(VIEW === 'apps' ? '.app' : 'tr.proc').count();
    console.log(`view: ${VIEW}; rows in listing: ${COUNT}; row elements in the DOM: ${rows}`);
    console.log(`apply one refresh (build items, group, filter, sort, update rows): ${summary(entries.apply)}`);
    console.log(`long tasks (>50 ms) during ${entries.apply.length} refreshes: ${entries.longTasks.length}` +
        (entries.longTasks.length ? `, longest ${Math.max(...entries.longTasks).toFixed(1)} ms` : ''));
    if (wheel) console.log(`frame interval scrolling 120 px a frame: ${summary(wheel)}`);
    if (jumps) console.log(`frame interval jumping top to bottom in 120 frames: ${summary(jumps)}`);
    console.log(`search over ${COUNT} rows, after the 120 ms typing pause: ${searchMs.toFixed(1)} ms`);
} finally {
    await browser.close();
    await service.stop();
}
