// Opens the Corvane page and records everything that would betray a fault: console errors,
// script errors, CSP violations, unexpected alerts and requests to anywhere but the service.
import { ORIGIN } from './service.mjs';

export function keyOf(record) {
    return `${record.pid}@${record.create_time}`;
}

// Each tab starts on the view the test asks for; a reload keeps what the page itself stored.
export async function seedView(page, view) {
    await page.addInitScript((wanted) => {
        if (location.protocol !== 'http:') return;
        if (sessionStorage.getItem('corvane.test-seeded')) return;
        sessionStorage.setItem('corvane.test-seeded', '1');
        localStorage.setItem('corvane.settings', JSON.stringify({ view: wanted }));
    }, view);
}

export async function openCorvane(browser, { url = `${ORIGIN}/`, view = 'processes', before = null } = {}) {
    const page = await browser.newPage();
    await seedView(page, view);
    await before?.(page);
    const seen = { consoleErrors: [], pageErrors: [], alerts: [], foreignRequests: [] };
    page.on('console', (message) => {
        if (message.type() === 'error') seen.consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => seen.pageErrors.push(error.message));
    page.on('dialog', async (dialog) => {
        seen.alerts.push(`${dialog.type()}: ${dialog.message()}`);
        await dialog.dismiss();
    });
    page.on('request', (request) => {
        if (!request.url().startsWith(`${ORIGIN}/`)) seen.foreignRequests.push(request.url());
    });
    await page.addInitScript(() => {
        window.cspViolations = [];
        document.addEventListener('securitypolicyviolation', (event) => {
            window.cspViolations.push(`${event.effectiveDirective} ${event.blockedURI}`);
        });
    });
    await page.goto(url);
    return { page, seen, cspViolations: () => page.evaluate(() => window.cspViolations) };
}

// The page applies a search a moment after the last keystroke; with `shown` the helper waits until
// the table shows that many rows for it, so no assertion sees the rows from before.
export async function search(page, text, shown) {
    await page.fill('#search', text);
    if (shown === undefined) return;
    await page.waitForFunction((expected) => document.querySelector('#summary').textContent.startsWith(expected),
        `Showing ${shown} of `, { timeout: 10_000 });
}

export function rowOf(page, record) {
    return page.locator(`tr.proc[data-key="${keyOf(record)}"]`);
}

// The row is on screen once a refresh after the child's start has reached the page.
export async function showRow(page, record) {
    await search(page, String(record.pid));
    const row = rowOf(page, record);
    await row.waitFor({ state: 'visible', timeout: 10_000 });
    return row;
}

// Every text the live region takes, in order, so fleeting messages are seen too.
export async function recordNotices(page) {
    await page.evaluate(() => {
        window.noticeLog = [];
        const region = document.querySelector('#notice-text');
        new MutationObserver(() => window.noticeLog.push(region.textContent))
            .observe(region, { childList: true, characterData: true, subtree: true });
    });
    return {
        all: () => page.evaluate(() => window.noticeLog),
        waitFor: (pattern, timeout = 15_000) => page.waitForFunction(
            (source) => window.noticeLog.some((text) => new RegExp(source).test(text)), pattern.source, { timeout }),
    };
}

// Waits until the page has applied a listing after this call (it counts them on its root).
export async function nextListing(page) {
    const seen = await page.evaluate(() => Number(document.documentElement.dataset.listings ?? 0));
    await page.waitForFunction((n) => Number(document.documentElement.dataset.listings ?? 0) > n, seen, { timeout: 15_000 });
}

// Moves the page's installed clock on, in steps of at most a few seconds so each refresh of the
// way is applied, as it would be with time passing.
export async function advance(page, ms, step = 2500) {
    for (let left = ms; left > 0; left -= step) {
        const listed = nextListing(page);
        await page.clock.fastForward(Math.min(step, left));
        await listed;
    }
}

// Moves the page's clock on a listing at a time until `element`'s text matches `pattern`, for
// `ms` of page time at most. Each listing comes a second of real time after the one before:
// moved on at once, the listings' intervals would hold little but the browser's own work of
// drawing the listing before, and on a small machine its burst could lead.
export async function listUntil(page, element, pattern, ms = 35_000, step = 2500) {
    for (let waited = 0; waited < ms && !pattern.test(await page.textContent(element)); waited += step) {
        await new Promise((resolve) => setTimeout(resolve, 1000));
        await advance(page, step);
    }
}

// Where each of `pieces` (substrings of the element's text, each found after the one before)
// is drawn: its box in reading order; a piece another program's text reordered comes out of
// order.
export function drawnOrder(page, selector, pieces) {
    return page.$eval(selector, (root, wanted) => {
        const nodes = [];
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        let text = '';
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            nodes.push({ node, start: text.length });
            text += node.data;
        }
        const boxAt = (index) => {
            const entry = nodes.findLast((e) => e.start <= index);
            const range = document.createRange();
            range.setStart(entry.node, index - entry.start);
            range.setEnd(entry.node, index - entry.start + 1);
            return range.getBoundingClientRect();
        };
        let from = 0;
        return wanted.map((piece) => {
            const at = text.indexOf(piece, from);
            if (at < 0) return { piece, missing: true, text };
            from = at + piece.length;
            const boxes = [...piece].map((_, i) => boxAt(at + i));
            return { piece, top: Math.round(boxes[0].top), left: Math.min(...boxes.map((b) => b.left)), right: Math.max(...boxes.map((b) => b.right)) };
        });
    }, pieces);
}

// Each piece starts right of where the one before ends on the same line, or on a later line.
export function inReadingOrder(boxes) {
    const missing = boxes.find((box) => box.missing);
    if (missing) return `"${missing.piece}" is not in "${missing.text}"`;
    for (let i = 1; i < boxes.length; i += 1) {
        const [a, b] = [boxes[i - 1], boxes[i]];
        const later = b.top > a.top + 4 || (Math.abs(b.top - a.top) <= 4 && b.left >= a.right - 1);
        if (!later) return `"${b.piece}" is drawn before "${a.piece}"`;
    }
    return null;
}
