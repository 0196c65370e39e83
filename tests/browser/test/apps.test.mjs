// The applications view and the page's settings in a real browser: the page comes from the real
// service, the data from a made-up Windows service (windows, hung windows, Close, a termination
// that ends at once), so every answer and its timing is under the test's control.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/browser.mjs';
import { fakeProcess, fakeService, WINDOWS_ABOUT } from '../support/fake-listing.mjs';
import { keyOf, openCorvane, recordNotices, search } from '../support/page.mjs';
import { ORIGIN, screenshotDir, startService } from '../support/service.mjs';

let service;
let browser;

before(async () => {
    service = await startService();
    browser = await launchBrowser();
    await mkdir(screenshotDir(), { recursive: true });
});

after(async () => {
    await browser?.close();
    await service?.stop();
});

const SYSTEM32 = 'Runs from Windows System32. Verify its purpose before stopping it.';

// services.exe started Chrome (a window, two helpers); Notepad has a window; Windows' own
// processes, idle time and Corvane itself sit beside them.
function desktop() {
    const services = fakeProcess(600, 'services.exe', { executable: 'C:\\Windows\\System32\\services.exe', risk_level: 'CAUTION', risk_msg: SYSTEM32, confidence: 'medium' });
    const chrome = fakeProcess(1300, 'chrome.exe', { parent: services.record, windows: [{ title: 'News - Google Chrome', hung: false }], description: 'Google Chrome', company: 'Google LLC', cpu: 12, mem: 8 });
    const renderer = fakeProcess(1301, 'chrome.exe', { parent: chrome.record, cpu: 20, mem: 6 });
    const helper = fakeProcess(1302, 'chrome.exe', { parent: chrome.record, cpu: 3, mem: 2 });
    const notepad = fakeProcess(1200, 'notepad.exe', { windows: [{ title: 'Untitled - Notepad', hung: false }], description: 'Notepad', company: 'Microsoft Corporation', cpu: 1, mem: 1 });
    const updater = fakeProcess(1500, 'updater.exe', { cpu: 0.2, mem: 0.5, risk_level: 'CAUTION' });
    const csrss = fakeProcess(500, 'csrss.exe', { executable: 'C:\\Windows\\System32\\csrss.exe', risk_level: 'CRITICAL', risk_msg: 'Core Windows or sign-in component. Do not terminate.', critical: true, confidence: 'high' });
    const corvane = fakeProcess(1600, 'corvane.exe', { cpu: 0.4, mem: 0.3 });
    const idle = fakeProcess(0, 'System Idle Process', { executable: '', username: '', cpu: 1500, mem: 0, risk_level: 'CAUTION' });
    const all = { services, chrome, renderer, helper, notepad, updater, csrss, corvane, idle };
    return { all, processes: Object.values(all).map((p) => p.record).sort((a, b) => b.cpu - a.cpu), facts: Object.values(all).map((p) => p.fact) };
}

function without(model, ...pids) {
    model.processes = model.processes.filter((record) => !pids.includes(record.pid));
}

// clock: the page's clock runs on but can be moved on by the test.
async function openApps(model, { clock = false, ...options } = {}) {
    let fake;
    const opened = await openCorvane(browser, { view: 'apps', ...options, before: async (page) => {
        if (clock) await page.clock.install();
        fake = await fakeService(page, ORIGIN, model);
    } });
    return { ...opened, fake };
}

const appRow = (page, record) => page.locator(`li.app[data-key="${keyOf(record)}"]`);

describe('the applications view', () => {
    it('shows each application under its window title with its processes; idle time and Corvane are never offered to end', async () => {
        const { all, ...model } = desktop();
        const { page, seen, fake } = await openApps(model);
        const chrome = appRow(page, all.chrome.record);
        await chrome.waitFor();
        assert.equal(await chrome.locator('.app-title').textContent(), 'News - Google Chrome');
        assert.equal(await chrome.locator('.app-sub').textContent(), 'Google Chrome · Google LLC · chrome.exe');
        assert.equal(await chrome.locator('.app-count').textContent(), '3 processes');
        assert.equal(await chrome.locator('.app-cpu').textContent(), '35.0 %');
        assert.equal(await chrome.locator('.app-mem').textContent(), '16.0 %');
        assert.equal(await chrome.locator('.close-button').isVisible(), true);
        assert.deepEqual(await page.$$eval('.section-toggle', (buttons) => buttons.map((b) => [b.textContent, b.getAttribute('aria-expanded')])),
            [['Apps (2)', 'true'], ['Background processes (2)', 'false'], ['Windows processes (3)', 'false']]);
        assert.match(await page.textContent('#culprit-text'), /^Using the most memory now: News - Google Chrome, 16\.0 %/);
        assert.equal(await page.isVisible('#admin-notice'), false);
        assert.equal(await page.isVisible('#settings'), false);

        // Windows hangs Notepad's window: the row says so.
        fake.facts = fake.facts.map((f) => (f.pid === all.notepad.record.pid ? { ...f, windows: [{ title: 'Untitled - Notepad', hung: true }] } : f));
        const notepad = appRow(page, all.notepad.record);
        await notepad.locator('.app-status').waitFor();
        assert.equal(await notepad.locator('.app-status').textContent(), 'Not responding');
        await page.screenshot({ path: path.join(screenshotDir(), 'apps-view.png') });
        await notepad.screenshot({ path: path.join(screenshotDir(), 'not-responding.png') });

        await page.click('.app-section[data-section="background"] .section-toggle');
        await page.click('.app-section[data-section="system"] .section-toggle');
        const idle = appRow(page, all.idle.record);
        assert.equal(await idle.locator('.app-title').textContent(), 'System Idle Process');
        assert.equal(await idle.locator('.app-cpu').textContent(), 'idle 1500.0 %');
        assert.equal(await idle.locator('.end-button').isVisible(), false);
        assert.equal(await page.locator('li.app').last().getAttribute('data-key'), keyOf(all.idle.record));
        const self = appRow(page, all.corvane.record);
        assert.equal(await self.locator('.self-tag').textContent(), 'This program');
        assert.equal(await self.locator('.end-button').isVisible(), false);
        await idle.focus();
        await page.keyboard.press('Delete');
        assert.match(await page.textContent('#notice-text'), /idle time, not a program/);

        // The research aids: what the program says of itself, its folder, and a link for the user.
        await chrome.locator('.disclose').click();
        const details = chrome.locator('.app-details');
        assert.match(await details.textContent(), /Google LLC.*C:\\Program Files\\chrome.*chrome\.exe \(PID 1301\)/s);
        const link = details.locator('a.search-web');
        assert.equal(await link.getAttribute('target'), '_blank');
        assert.match(await link.getAttribute('href'), /^https:\/\/www\.bing\.com\/search\?q=chrome\.exe%20Google%20Chrome%20Google%20LLC$/);

        // The process table, one click away: idle time is not the busiest and has no End.
        await page.click('#view-processes');
        await page.locator('tr.proc').first().waitFor();
        assert.notEqual(await page.locator('tr.proc').first().getAttribute('data-key'), keyOf(all.idle.record));
        const idleRow = page.locator(`tr.proc[data-key="${keyOf(all.idle.record)}"]`);
        assert.equal(await idleRow.locator('.c-cpu').textContent(), 'idle 1500.0 %');
        assert.equal(await idleRow.locator('.end-button').isVisible(), false);
        assert.equal(await page.textContent('th[data-column="cpu"]'), 'CPU% of one CPU');
        assert.deepEqual(fake.posts, []);
        assert.deepEqual(seen.foreignRequests, []);
        assert.deepEqual(seen.pageErrors, []);
        await page.close();
    });

    it('closes an application: the dialog lists its processes and says what Close and End do here', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model);
        const chrome = appRow(page, all.chrome.record);
        await chrome.locator('.close-button').click();
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-title'), 'Close or end “News - Google Chrome”?');
        assert.deepEqual(await page.$$eval('#dialog-member-list li', (items) => items.map((li) => li.textContent)),
            ['chrome.exe (PID 1300)', 'chrome.exe (PID 1301)', 'chrome.exe (PID 1302)']);
        assert.match(await page.textContent('#dialog-close-note'), /^Close \(recommended\) asks its windows to close/);
        assert.match(await page.textContent('#dialog-consequence'), /^End stops it at once: Windows gives it no chance to save/);
        assert.equal(await page.textContent('#dialog-confirm'), 'End 3 processes');
        await page.screenshot({ path: path.join(screenshotDir(), 'close-dialog.png') });

        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(/^Close requested for News - Google Chrome\. Watching whether it closes…$/);
        assert.deepEqual(fake.posts, [{ path: '/close', body: { pid: 1300, name: 'chrome.exe', create_time: all.chrome.record.create_time, confirmed: true } }]);
        without(fake, 1300, 1301, 1302);
        await notices.waitFor(/^News - Google Chrome has closed\.$/);
        await page.close();
    });

    it('ends an application member by member, an ended member as done, and sees it started again', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model);
        fake.answer = (route, body) => {
            if (body.pid === 1301) return { status: 404, body: { success: false, error: 'Process no longer exists' } };
            if (body.pid === 1302) return { status: 403, body: { success: false, error: 'Access denied' } };
            return null;
        };
        await appRow(page, all.chrome.record).locator('.end-button').click();
        await page.click('#dialog-confirm');
        await page.waitForFunction(() => document.querySelectorAll('#dialog-report li').length === 3);
        assert.deepEqual(await page.$$eval('#dialog-report li', (items) => items.map((li) => [li.className, li.textContent])), [
            ['done', 'chrome.exe (PID 1300): Termination requested'],
            ['done', 'chrome.exe (PID 1301): already ended'],
            ['refused', 'chrome.exe (PID 1302): Access denied'],
        ]);
        assert.equal(await page.textContent('#dialog-message'), '1 of 3 requests were refused; see each process above.');
        assert.deepEqual(fake.posts.map((p) => [p.path, p.body.pid]), [['/terminate', 1300], ['/terminate', 1301], ['/terminate', 1302]]);

        const notices = await recordNotices(page);
        await page.click('#dialog-cancel');
        await notices.waitFor(/^Termination requested for 1 of 3 processes of News - Google Chrome\. Checking whether they have ended…$/);
        // services.exe starts a new copy of the program as soon as it has gone.
        const again = fakeProcess(1400, 'chrome.exe', { parent: all.services.record, create_time: Date.now() / 1000 + 1 });
        without(fake, 1300, 1301, 1302);
        fake.processes = [...fake.processes, again.record];
        fake.facts = [...fake.facts, again.fact];
        await notices.waitFor(/^News - Google Chrome started again by services\.exe \(a new process of the same program, PID 1400\)\.$/);
        await page.close();
    });

    it('says when a Close found the program not responding, and offers End', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model, { clock: true });
        fake.facts = fake.facts.map((f) => (f.pid === 1200 ? { ...f, windows: [{ title: 'Untitled - Notepad', hung: true }] } : f));
        const notepad = appRow(page, all.notepad.record);
        await notepad.locator('.app-status').waitFor();
        await notepad.locator('.close-button').click();
        assert.match(await page.textContent('#dialog-close-note'), /It is not responding now/);
        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(/^Close requested for Untitled - Notepad/);
        // The watch gives up after 15 s of its own listings; the clock is moved on instead of waited.
        await page.clock.fastForward(16_000);
        await page.clock.fastForward(1_100);
        await notices.waitFor(/^Untitled - Notepad \(PID 1200\) is still open and not responding, so it cannot answer the request to close\. End stops it at once, without saving\.$/);
        await page.click('#notice-action');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-title'), 'Close or end “Untitled - Notepad”?');
        await page.close();
    });
});

describe('the page\'s settings and keys', () => {
    it('keeps view, sort, search and paused updates across a reload; Enter from the search goes to the first result and Delete opens its dialog', async () => {
        const { all, ...model } = desktop();
        const { page } = await openApps(model, { view: 'processes' });
        await page.locator('tr.proc').first().waitFor();
        await page.click('th[data-column="name"] button');
        await search(page, 'chrome', 3);
        await page.click('#pause');
        await page.reload();
        await page.waitForFunction(() => document.querySelector('#summary').textContent.startsWith('Showing 3 of'));
        assert.equal(await page.getAttribute('#view-processes', 'aria-pressed'), 'true');
        assert.equal(await page.inputValue('#search'), 'chrome');
        assert.equal(await page.getAttribute('th[data-column="name"]', 'aria-sort'), 'ascending');
        assert.equal(await page.getAttribute('#pause', 'aria-pressed'), 'true');

        await page.focus('#search');
        await page.keyboard.press('Enter');
        // Equal names keep the service's order, busiest first.
        assert.equal(await page.evaluate(() => document.activeElement.dataset.key), keyOf(all.renderer.record));
        await page.keyboard.press('Delete');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-name'), 'chrome.exe');
        await page.keyboard.press('Escape');

        await page.click('#view-apps');
        await search(page, 'notepad');
        await page.focus('#search');
        await page.keyboard.press('ArrowDown');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.key), keyOf(all.notepad.record));
        await page.close();
    });

    it('marks a process that ended while updates are paused and offers no End for it', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model, { view: 'processes' });
        const row = page.locator(`tr.proc[data-key="${keyOf(all.updater.record)}"]`);
        await row.waitFor();
        await page.click('#pause');
        without(fake, all.updater.record.pid);
        await row.locator('.gone-tag').waitFor();
        assert.equal(await row.locator('.end-button').isVisible(), false);
        await row.focus();
        await page.keyboard.press('Delete');
        assert.equal(await page.textContent('#notice-text'), 'updater.exe (PID 1500) has already ended.');
        assert.equal(await page.isVisible('#end-dialog'), false);
        await page.close();
    });

    it('after a 409 shows the process under that pid again even when the search hides it', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model, { view: 'processes' });
        await search(page, 'updater', 1);
        await page.locator(`tr.proc[data-key="${keyOf(all.updater.record)}"] .end-button`).click();
        // The program replaced itself under the same pid and start time with another one.
        fake.processes = fake.processes.map((r) => (r.pid === 1500 ? { ...r, name: 'viewer.exe', executable: 'C:\\Tools\\viewer.exe' } : r));
        fake.answer = () => ({ status: 409, body: { success: false, error: 'Process changed; refresh and review it again' } });
        await page.click('#dialog-confirm');
        await page.click('#dialog-refresh');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent.startsWith('The list is up to date. Review viewer.exe (PID 1500)'));
        assert.equal(await page.inputValue('#search'), '');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.key), keyOf(all.updater.record));
        await page.close();
    });

    it('names the administrator run and switches Start with Windows where it is available', async () => {
        const { all, ...model } = desktop();
        model.about = { ...WINDOWS_ABOUT, elevated: true };
        model.autostart = { available: true, enabled: false };
        const { page, fake } = await openApps(model);
        await page.locator('#admin-notice').waitFor();
        assert.equal(await page.textContent('#admin-notice'), 'Running as administrator: it can end other accounts\' programs');
        await page.click('#settings summary');
        await page.check('#autostart');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent === 'Start with Windows on');
        assert.deepEqual(fake.posts, [{ path: '/autostart', body: { enabled: true } }]);
        fake.answer = () => ({ status: 409, body: { success: false, error: 'Start with Windows is only available on Windows' } });
        await page.click('#autostart');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent === 'Start with Windows is only available on Windows');
        assert.equal(await page.isChecked('#autostart'), true, 'the switch shows what the service refused');
        assert.ok(all);
        await page.close();
    });
});

describe('the process table at any width and in any language', () => {
    it('keeps Name and Owner readable and the Started time whole at 683, 800 and 1366 px, in a 12-hour locale and in German', async () => {
        for (const locale of ['en-US', 'de-DE']) {
            const local = await launchBrowser({ locale });
            try {
                const { all, ...model } = desktop();
                const now = Date.now() / 1000;
                model.processes = model.processes.map((r) => ({ ...r, create_time: now - 3600, username: 'DESKTOP-7H2K\\alexandra' }));
                model.facts = [];
                const { page } = await openCorvane(local, { view: 'processes', before: (p) => fakeService(p, ORIGIN, model) });
                await page.locator('tr.proc').first().waitFor();
                for (const width of [683, 800, 1366]) {
                    await page.setViewportSize({ width, height: 768 });
                    await page.waitForTimeout(100);
                    const sizes = await page.$eval('tr.proc', (row) => {
                        const box = (name) => row.querySelector(`.c-${name}`);
                        const started = box('started');
                        const shown = getComputedStyle(started).visibility !== 'hidden';
                        return {
                            name: box('name').getBoundingClientRect().width,
                            owner: box('owner').getBoundingClientRect().width,
                            started: shown ? started.textContent : null,
                            startedCut: shown && started.scrollWidth > started.clientWidth,
                            endRight: row.querySelector('.c-action').getBoundingClientRect().right,
                        };
                    });
                    assert.ok(sizes.name >= 120, `${locale} ${width}px: Name is ${sizes.name}px wide`);
                    assert.ok(sizes.owner >= 100, `${locale} ${width}px: Owner is ${sizes.owner}px wide`);
                    assert.equal(sizes.startedCut, false, `${locale} ${width}px: "${sizes.started}" is cut`);
                    assert.ok(sizes.endRight <= width, `${locale} ${width}px: End is out of view`);
                    if (sizes.started) assert.match(sizes.started, locale === 'en-US' ? /^Today \d{1,2}:\d\d [AP]M$/ : /^Heute \d{1,2}:\d\d$/);
                }
                assert.ok(all);
                await page.close();
            } finally {
                await local.close();
            }
        }
    });
});
