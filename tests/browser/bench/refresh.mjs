// The page's main-thread time per refresh at each row count in BENCH_ROWS (default 5000,20000):
// Chromium's own task time over REFRESHES refreshes of a made-up listing, divided by their number,
// beside the page's own timing of applying one. Prints one JSON line; the listing benchmark
// (bench/bench.py) runs it. Run: CORVANE_EXE=build/corvane node bench/refresh.mjs
import { launchBrowser } from '../support/browser.mjs';
import { fakeListing } from '../support/fake-listing.mjs';
import { ORIGIN, startService } from '../support/service.mjs';

const COUNTS = (process.env.BENCH_ROWS ?? '5000,20000').split(',').map(Number);
const REFRESHES = 8;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

async function measure(browser, rows) {
    const page = await browser.newPage();
    await page.addInitScript(() => {
        window.applied = [];
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
                if (entry.name === 'listing-apply') window.applied.push(entry.duration);
            }
        }).observe({ type: 'measure' });
    });
    // Each refresh gets a new body, built before the page asks, so its time is the page's alone.
    let round = 0;
    let body = JSON.stringify(fakeListing(rows, round));
    await page.route(`${ORIGIN}/processes`, async (route) => {
        await route.fulfill({ contentType: 'application/json', body });
        body = JSON.stringify(fakeListing(rows, ++round));
    });
    const applied = (n) => page.waitForFunction((k) => window.applied.length >= k, n, { timeout: 120_000, polling: 50 });
    await page.goto(`${ORIGIN}/`);
    await applied(2);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics
        .find((m) => m.name === 'TaskDuration').value;
    const before = await taskSeconds();
    const start = await page.evaluate(() => window.applied.length);
    await applied(start + REFRESHES);
    const after = await taskSeconds();
    const done = await page.evaluate(() => window.applied.length);
    const applies = await page.evaluate(() => window.applied);
    await page.close();
    return {
        rows,
        refreshes: done - start,
        main_thread_ms: (1e3 * (after - before)) / (done - start),
        apply_median_ms: median(applies.slice(start)),
    };
}

const service = await startService();
const browser = await launchBrowser();
try {
    const results = [];
    for (const rows of COUNTS) results.push(await measure(browser, rows));
    console.log(JSON.stringify({ refresh_ms: 2500, results }));
} finally {
    await browser.close();
    await service.stop();
}
