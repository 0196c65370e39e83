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
