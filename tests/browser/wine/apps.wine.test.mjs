// The applications view against corvane.exe under Wine, with real windows on a virtual display:
// a test program's window, its version resource, a Close that the program answers by writing a
// file, an End of all its processes, a hung window and a program that is started again. Run by
// run-wine.sh.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/browser.mjs';
import { listUntil, openCorvane, recordNotices, search } from '../support/page.mjs';
import { screenshotDir, startService, waitFor } from '../support/service.mjs';
import { favour } from '../support/victims.mjs';

const WINE_RUN = process.env.CORVANE_LAUNCHER;
const WINDOW_APP = path.join(path.dirname(process.env.CORVANE_EXE), 'tests', 'window_app.exe');
const HELPER = path.join(path.dirname(process.env.CORVANE_EXE), 'tests', 'page_helper.exe');

let service;
let browser;
let work;
const started = [];

before(async () => {
    work = await mkdtemp(path.join(os.tmpdir(), 'corvane-wine-page-'));
    // Wine's first start in a prefix takes a while.
    service = await startService({ startTimeout: 90_000 });
    browser = await launchBrowser();
    await mkdir(screenshotDir(), { recursive: true });
});

after(async () => {
    for (const child of started) {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    await browser?.close();
    await service?.stop();
    await rm(work, { recursive: true, force: true });
});

async function startWine(args) {
    const child = spawn(WINE_RUN, args, { stdio: 'ignore' });
    await once(child, 'spawn');
    started.push(child);
    return child;
}

// window_app.exe <title> <file written on close> [children 2]: one window, two children;
// through: the program that starts it (page_helper.exe restart).
async function startWindowApp(title, { children = 2, through = [] } = {}) {
    const closedFile = path.join(work, `${title.replace(/\W+/g, '-')}.closed`);
    const more = children > 0 ? ['children', String(children)] : [];
    const child = await startWine([...through, WINDOW_APP, title, `Z:${closedFile.replaceAll('/', '\\')}`, ...more]);
    return { child, closedFile };
}

async function appRow(page, title, members = 3) {
    await search(page, title);
    const row = page.locator('.app[role=row]', { has: page.locator('.app-title', { hasText: title }) });
    const count = members === 1 ? '1 process' : `${members} processes`;
    try {
        await waitFor(async () => (await row.count()) === 1 && (await row.locator('.app-count').textContent()) === count,
            { timeout: 60_000, interval: 500, what: `${title} with ${count}` });
    } catch (error) {
        await page.screenshot({ path: path.join(screenshotDir(), 'wine-failed.png') });
        throw error;
    }
    return row;
}

describe('the applications view under Wine', () => {
    it('shows the test program under its window title with its description, and Close closes it', async () => {
        const title = 'Corvane page test';
        const app = await startWindowApp(title);
        const { page, seen } = await openCorvane(browser, { view: 'apps' });
        const row = await appRow(page, title);
        assert.equal(await row.locator('.app-sub').textContent(), 'Corvane Test Window · Brenlow Test Bench · window_app.exe');
        await page.screenshot({ path: path.join(screenshotDir(), 'wine-apps-view.png') });
        await row.locator('.close-button').click();
        assert.match(await page.textContent('#dialog-consequence'), /^End stops it at once/);
        await page.screenshot({ path: path.join(screenshotDir(), 'wine-close-dialog.png') });
        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(new RegExp(`^${title} has closed\\.$`), 30_000);
        assert.ok(existsSync(app.closedFile), 'the program did not see WM_CLOSE');
        assert.deepEqual(seen.pageErrors, []);
        await page.close();
    });

    it('ends a whole application, one request for each of its processes', async () => {
        const title = 'Corvane page end test';
        const app = await startWindowApp(title);
        const { page } = await openCorvane(browser, { view: 'apps' });
        const row = await appRow(page, title);
        await row.locator('.end-button').click();
        assert.equal(await page.textContent('#dialog-confirm'), 'End 3 processes');
        const notices = await recordNotices(page);
        const sent = [];
        page.on('request', (request) => { if (request.url().endsWith('/terminate')) sent.push(JSON.parse(request.postData()).pid); });
        await page.click('#dialog-confirm');
        // The children end with their parent, so a request that comes after may find one gone.
        await notices.waitFor(new RegExp(`^Termination requested for [1-3] of 3 processes of ${title}\\.`), 30_000);
        await notices.waitFor(new RegExp(`^${title} has ended(: all [23] of its processes are gone)?\\.$`), 30_000);
        assert.equal(sent.length, 3);
        assert.equal(new Set(sent).size, 3);
        assert.equal(existsSync(app.closedFile), false, 'an End is no Close');
        await page.close();
    });

    it('says Not responding when the window hangs, and after a Close it cannot answer offers End', async () => {
        const title = 'Corvane hung test';
        await startWindowApp(title, { children: 0 });
        const { page } = await openCorvane(browser, { view: 'apps', before: (p) => p.clock.install() });
        const row = await appRow(page, title, 1);
        const hung = await startWine([HELPER, 'hang', title]);
        await once(hung, 'exit');
        assert.equal(hung.exitCode, 0, 'no window to hang');
        await row.locator('.app-status').waitFor({ timeout: 30_000 });
        await row.screenshot({ path: path.join(screenshotDir(), 'wine-not-responding.png') });
        await row.locator('.close-button').click();
        assert.match(await page.textContent('#dialog-close-note'), /It is not responding now/);
        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(/^Close requested for /, 30_000);
        // The watch's 15 s pass on the page's clock.
        await page.clock.fastForward(16_000);
        await page.clock.fastForward(1_100);
        await notices.waitFor(new RegExp(`^${title} \\(PID \\d+\\) is still open and not responding`), 30_000);
        await page.click('#notice-actions button');
        await page.click('#dialog-confirm');
        await notices.waitFor(new RegExp(`^${title} \\(PID \\d+\\) has ended\\.$`), 30_000);
        await page.close();
    });

    it('says a program was started again, names what started it, and ends that one too', async () => {
        const title = 'Corvane restart test';
        await startWindowApp(title, { children: 0, through: [HELPER, 'restart'] });
        const { page } = await openCorvane(browser, { view: 'apps' });
        const row = await appRow(page, title, 1);
        await row.locator('.end-button').click();
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        await notices.waitFor(new RegExp(`^${title} \\(PID \\d+\\) started again by page_helper\\.exe \\(PID \\d+\\): a new process of the same program, PID \\d+\\.`), 30_000);
        // The starter, with the copy it started again.
        await page.click('#notice-actions button:has-text("End page_helper.exe too…")');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-confirm-all'), 'End it and the process it started');
        await page.click('#dialog-confirm-all');
        await notices.waitFor(/^page_helper\.exe \(PID \d+\) has ended: all 2 of its processes are gone\.$/, 30_000);
        await search(page, title);
        await page.waitForFunction((wanted) => ![...document.querySelectorAll('.app-title')].some((t) => t.textContent === wanted), title, { timeout: 30_000 });
        await page.close();
    });

    it('names a busy program without a window from its folded section', async () => {
        const spinner = await startWine([HELPER, 'spin']);
        // The priority is kept through Wine's exec of the program.
        favour([spinner.pid]);
        const { page } = await openCorvane(browser, { view: 'apps', before: (p) => p.clock.install() });
        await page.locator('#culprit-text').waitFor();
        const named = /^Slowing the computer now: page_helper\.exe, about \d+ % of one core through the last 30 seconds\. It is listed under Background processes\.$/;
        await listUntil(page, '#culprit-text', named);
        assert.match(await page.textContent('#culprit-text'), named);
        assert.equal(await page.textContent('.app-section[data-section="background"] .section-holds'), 'Holds the busiest now: page_helper.exe');
        await page.screenshot({ path: path.join(screenshotDir(), 'wine-culprit.png') });
        await page.close();
    });

    it('turns this account\'s Run entry of a program off and on again with Windows\' own mark, and changes nothing else', async () => {
        const title = 'Corvane startup test';
        const value = 'CorvanePageTest';
        const run = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
        const approved = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run';
        const reg = async (...args) => (await promisify(execFile)(WINE_RUN, ['reg', ...args], { encoding: 'utf8' }).catch((error) => error)).stdout ?? '';
        const windowsPath = `Z:${WINDOW_APP.replaceAll('/', '\\')}`;
        await reg('add', run, '/v', value, '/d', `"${windowsPath}" --tray`, '/f');
        try {
            await startWindowApp(title, { children: 0 });
            const { page } = await openCorvane(browser, { view: 'apps' });
            const row = await appRow(page, title, 1);
            await row.locator('.disclose').click();
            const starters = page.locator('.app-details-row:not([hidden]) [data-fact="starters"] dd');
            await page.waitForFunction(() => /CorvanePageTest/.test(document.querySelector('.app-details-row:not([hidden]) [data-fact="starters"] dd')?.textContent ?? ''), null, { timeout: 30_000 });
            assert.match(await starters.textContent(), /The startup entry CorvanePageTest \(.*, on\) starts it when you sign in\./);
            const notices = await recordNotices(page);
            await starters.locator('button', { hasText: 'Don\'t start it automatically' }).click();
            await notices.waitFor(/^Startup entry off: CorvanePageTest no longer starts when you sign in\.$/, 30_000);
            assert.match(await reg('query', approved, '/v', value), /REG_BINARY\s+03000000/);
            await page.click('#notice-actions button:has-text("Start it automatically again")');
            await notices.waitFor(/^Startup entry on: CorvanePageTest starts again when you sign in\.$/, 30_000);
            assert.match(await reg('query', run, '/v', value), /--tray/, 'the entry itself changed');
            assert.doesNotMatch(await reg('query', approved, '/v', value), /REG_BINARY\s+03/, 'still marked off');
            await page.close();
        } finally {
            await reg('delete', run, '/v', value, '/f');
            await reg('delete', approved, '/v', value, '/f');
        }
    });
});
