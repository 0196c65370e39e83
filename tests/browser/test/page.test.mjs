// The page in a real browser against the real service: loading, the listing, the road of one
// termination with its refusals, the line naming what slows the machine, disk use and what
// starts a program, using copies of sleep and sh as victims.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/browser.mjs';
import { keyOf, listUntil, openCorvane, recordNotices, rowOf, search, showRow } from '../support/page.mjs';
import { ORIGIN, processFacts, screenshotDir, serviceExecutable, startService, waitFor, waitForRecord } from '../support/service.mjs';
import { STUBBORN, descendantsOf, favour, isRunning, killPids, startVictim, stopAllVictims, uniqueName } from '../support/victims.mjs';

let service;
let browser;
// This account's autostart folder as the service reads it: its own, made for this file's run.
let config;

before(async () => {
    config = await mkdtemp(path.join(os.tmpdir(), 'corvane-page-config-'));
    process.env.XDG_CONFIG_HOME = config;
    service = await startService();
    browser = await launchBrowser();
    await mkdir(screenshotDir(), { recursive: true });
});

// A test that fails half-way leaves its victims to this, so none of them shows up in the next test.
afterEach(stopAllVictims);

after(async () => {
    await browser?.close();
    await service?.stop();
    await rm(config, { recursive: true, force: true });
});

function settled(promise, ms) {
    return Promise.race([promise.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), ms))]);
}

describe('loading the page', () => {
    it('shows health figures and a table matching GET /processes, with no console error or CSP violation', async () => {
        const listings = [];
        const missing = [];
        const { page, seen, cspViolations } = await openCorvane(browser);
        page.on('response', async (response) => {
            if (response.status() === 404) missing.push(new URL(response.url()).pathname);
            if (new URL(response.url()).pathname === '/processes') listings.push(await response.json());
        });
        const health = await (await fetch(`${ORIGIN}/health`)).json();
        await waitFor(async () => (await page.textContent('#version')) === health.version, { what: 'the version' });
        await page.waitForFunction(() => /^\d+\.\d %$/.test(document.querySelector('#cpu-value').textContent) &&
            /^\d+\.\d %$/.test(document.querySelector('#mem-value').textContent));
        await page.waitForFunction(() =>
            document.querySelector('#cpu-meter .spark-line').getAttribute('points').split(' ').length >= 2,
        null, { timeout: 10_000 });
        await page.locator('tr.proc').first().waitFor();

        await page.click('#pause');
        assert.equal(await page.getAttribute('#pause', 'aria-pressed'), 'true');
        await page.waitForTimeout(600);
        const shown = await page.$$eval('tr.proc', (rows) => rows.map((row) => ({
            key: row.dataset.key,
            name: row.querySelector('.name-text').textContent,
            pid: row.querySelector('.c-pid').textContent,
            owner: row.querySelector('.c-owner').textContent,
            risk: row.querySelector('.badge-text').textContent,
        })));
        const rowCount = Number(await page.getAttribute('#process-table', 'aria-rowcount'));
        // The table shows one of the listings the page received, in the service's order.
        const match = listings.find((records) => records.length + 1 === rowCount &&
            shown.every((row, i) => records[i] && row.key === keyOf(records[i]) && row.name === records[i].name &&
                row.pid === String(records[i].pid) && row.owner === (records[i].username || '—') &&
                row.risk === records[i].risk_level));
        assert.ok(shown.length > 0, 'no rows shown');
        assert.ok(match, `rows ${JSON.stringify(shown.slice(0, 3))} match none of ${listings.length} listings`);
        assert.match(await page.textContent('#summary'), new RegExp(`^${match.length} process(es)? running$`));

        // A taller window shows more of the same rows.
        const before = await page.locator('tr.proc').count();
        await page.setViewportSize({ width: 1920, height: 1080 });
        await page.waitForFunction((n) => document.querySelectorAll('tr.proc').length >= n, Math.min(rowCount - 1, before + 1));
        await page.setViewportSize({ width: 1366, height: 768 });

        // A service without one of the page's optional routes answers 404 there, which Chromium
        // logs; the page carries on without it. Nothing else may fail.
        for (const route of new Set(missing)) {
            assert.ok(['/about', '/process-facts', '/autostart'].includes(route), `the page asked for ${route}`);
            assert.equal((await fetch(`${ORIGIN}${route}`)).status, 404);
        }
        assert.deepEqual(seen.consoleErrors.filter((text) => !/status of 404/.test(text)), []);
        assert.equal(seen.consoleErrors.length, missing.length);
        assert.deepEqual(seen.pageErrors, []);
        assert.deepEqual(seen.foreignRequests, []);
        assert.deepEqual(await cspViolations(), []);
        await page.close();
    });
});

describe('ending a process', () => {
    it('finds a spawned child, shows its verdict, ends it on confirmation and reports that it has ended', async () => {
        const victim = await startVictim(uniqueName('cvictim'));
        const record = await waitForRecord(victim.pid);
        const { page, seen } = await openCorvane(browser);

        await search(page, record.name, 1);
        await rowOf(page, record).waitFor();
        await search(page, path.basename(path.dirname(victim.file)), 1);
        await rowOf(page, record).waitFor();
        await showRow(page, record);
        // Ended beside a row that stays, so its row has to leave a list that goes on. The search
        // shows these two alone: the test files run side by side, and their own processes coming
        // and going would move the rows under the pointer.
        const bystander = await startVictim(`${record.name}b`);
        await waitForRecord(bystander.pid);
        await search(page, record.name, 2);
        const row = rowOf(page, record);
        await row.waitFor();

        await row.locator('.end-button').click();
        const dialog = page.locator('#end-dialog');
        await dialog.waitFor();
        assert.match(await page.textContent('#dialog-title'), new RegExp(record.name));
        assert.equal(await page.textContent('#dialog-badge'), record.risk_level);
        assert.equal(await page.textContent('#dialog-advice'), record.risk_msg);
        assert.match(await page.textContent('#dialog-confidence'), new RegExp(record.confidence, 'i'));
        assert.equal(await page.textContent('#dialog-pid'), String(record.pid));
        assert.equal(await page.textContent('#dialog-path'), record.executable);
        // On Linux the termination request asks the program to exit; a service that does not say
        // what its request does gets the wording true of both.
        const about = await fetch(`${ORIGIN}/about`);
        assert.match(await page.textContent('#dialog-consequence'),
            about.status === 200 ? /^End asks it to exit\./ : /^Stopping it closes the app and may discard unsaved work\.$/);
        assert.match(await page.textContent('#refresh-state'), /wait while the dialog is open/);
        await page.screenshot({ path: path.join(screenshotDir(), 'dialog.png') });

        const notices = await recordNotices(page);
        const sent = page.waitForRequest((request) => request.url() === `${ORIGIN}/terminate`);
        await page.click('#dialog-confirm');
        const body = JSON.parse((await sent).postData());
        assert.deepEqual(body, { pid: record.pid, name: record.name, create_time: record.create_time, confirmed: true });
        await dialog.waitFor({ state: 'hidden' });
        await notices.waitFor(/\) has ended\.$/);
        // The listing that says so no longer shows it, and the focus went on to another row.
        assert.equal(await rowOf(page, record).count(), 0, 'the ended process still has its row');
        assert.ok(await page.locator('tr.proc').count() > 0);
        assert.ok(await page.evaluate(() => document.activeElement.matches('tr.proc')), 'the focus left the list\'s rows');
        await page.waitForTimeout(3000);
        // Each result is announced once, and the refreshes after it announce nothing.
        assert.deepEqual(await notices.all(), [
            `Termination requested for ${record.name} (PID ${record.pid}). Checking whether it has ended…`,
            `${record.name} (PID ${record.pid}) has ended.`,
        ]);
        await page.screenshot({ path: path.join(screenshotDir(), 'ended.png') });
        await victim.exited;
        assert.equal(victim.child.signalCode, 'SIGTERM');
        assert.deepEqual(seen.pageErrors, []);
        await page.close();
    });

    it('says so when the process is still running a few seconds after the request', async () => {
        const victim = await startVictim(uniqueName('cvstubborn'), STUBBORN);
        const record = await waitForRecord(victim.pid);
        // The page's clock runs on, and is moved past the watch's patience instead of waited out.
        const { page } = await openCorvane(browser, { before: (p) => p.clock.install() });
        const row = await showRow(page, record);
        await row.locator('.end-button').click();
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        await notices.waitFor(/^Termination requested/);
        await page.clock.fastForward(16_000);
        await page.clock.fastForward(1_100);
        await notices.waitFor(/is still running after \d+ seconds/);
        assert.match(await page.textContent('#notice-text'), /may be asking to save its work/);
        assert.equal((await notices.all()).length, 2);
        assert.ok(isRunning(victim));
        await page.close();
    });

    it('offers no confirm button for a critical name, and the keyboard opens and closes the dialog', async () => {
        const victim = await startVictim('csrss.exe');
        const record = await waitForRecord(victim.pid);
        assert.equal(record.risk_level, 'CRITICAL');
        const { page } = await openCorvane(browser);
        const row = await showRow(page, record);
        assert.equal(await row.locator('.badge-text').textContent(), 'CRITICAL');

        const focusedKey = () => page.evaluate(() => document.activeElement?.dataset?.key ?? null);
        // From the search box, Tab passes the controls and the sort buttons to the list's one
        // tabbable row.
        await page.click('#search');
        for (let presses = 0; presses < 25 && (await focusedKey()) !== keyOf(record); presses += 1) {
            await page.keyboard.press('Tab');
        }
        assert.equal(await focusedKey(), keyOf(record));
        await page.keyboard.press('Enter');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-badge'), 'CRITICAL');
        assert.equal(await page.isVisible('#dialog-confirm'), false);
        assert.equal(await page.isVisible('#dialog-blocked'), true);
        assert.match(await page.textContent('#dialog-blocked'), /^Corvane will not end this process\. It is a core part of the system or of your session/);

        // The list holds still while the dialog is open, and refreshes again once it closes.
        let listings = 0;
        page.on('request', (request) => { if (request.url() === `${ORIGIN}/processes`) listings += 1; });
        await page.waitForTimeout(3000);
        assert.equal(listings, 0);
        await page.keyboard.press('Escape');
        await page.locator('#end-dialog').waitFor({ state: 'hidden' });
        assert.equal(await focusedKey(), keyOf(record));
        await page.waitForResponse(`${ORIGIN}/processes`);
        await page.waitForTimeout(300);
        assert.ok(isRunning(victim));
        assert.equal(await focusedKey(), keyOf(record), 'focus lost after a refresh');
        await page.close();
    });

    it('shows the 409 message for a stale identity and ends nothing', async () => {
        const victim = await startVictim(uniqueName('cvstale'));
        const record = await waitForRecord(victim.pid);
        const { page } = await openCorvane(browser);
        const row = await showRow(page, record);
        await row.locator('.end-button').click();
        await page.locator('#end-dialog').waitFor();

        // The service must see a start time that no longer matches, as after a pid reuse.
        await page.route(`${ORIGIN}/terminate`, async (route) => {
            const body = JSON.parse(route.request().postData());
            await route.continue({ postData: JSON.stringify({ ...body, create_time: body.create_time + 1 }) });
        });
        const answered = page.waitForResponse(`${ORIGIN}/terminate`);
        await page.click('#dialog-confirm');
        assert.equal((await answered).status(), 409);
        await page.waitForFunction(() => document.querySelector('#dialog-message').textContent.includes('Process changed; refresh and review it again'));
        assert.equal(await page.isVisible('#dialog-confirm'), false);
        assert.equal(await settled(victim.exited, 1500), false, 'the victim ended');

        await page.click('#dialog-refresh');
        await page.locator('#end-dialog').waitFor({ state: 'hidden' });
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent.includes('Review'));
        assert.equal(await page.evaluate(() => document.activeElement?.dataset?.key), keyOf(record));
        assert.ok(isRunning(victim));
        await page.unroute(`${ORIGIN}/terminate`);
        await page.close();
    });

    it('answers a process that already ended with the service\'s own 404 text', async () => {
        const victim = await startVictim(uniqueName('cvgone'));
        const record = await waitForRecord(victim.pid);
        const { page } = await openCorvane(browser);
        const row = await showRow(page, record);
        await row.locator('.end-button').click();
        await page.locator('#end-dialog').waitFor();
        await victim.stop();
        await page.click('#dialog-confirm');
        // An ended process is done, not a failure.
        await page.waitForFunction(() => document.querySelector('#dialog-message').textContent ===
            'Process no longer exists. It has already ended, so there is nothing left to do.');
        assert.equal(await page.getAttribute('#dialog-message', 'data-tone'), 'success');
        assert.equal(await page.textContent('#dialog-cancel'), 'Done');
        await page.keyboard.press('Escape');
        await rowOf(page, record).waitFor({ state: 'detached', timeout: 10_000 });
        await page.close();
    });
});

// A copy of sh with two children of the same program file, each waiting on a sleep of its own.
const FAMILY = { program: STUBBORN.program, args: ['-c', '"$0" -c "sleep 300; :" & "$0" -c "sleep 300; :" & wait'] };

async function treeOf(pid, size) {
    return waitFor(async () => {
        const tree = descendantsOf(pid, await processFacts());
        return tree.length >= size ? tree : null;
    }, { what: `${size} descendants of ${pid}` });
}

describe('applications on Linux', () => {
    it('groups a program with its own children and ends all of them, one request each', async () => {
        const victim = await startVictim(uniqueName('cvapp'), FAMILY);
        const record = await waitForRecord(victim.pid);
        const tree = await treeOf(victim.pid, 4);
        const children = (await processFacts()).filter((fact) => fact.parent_pid === victim.pid).map((fact) => fact.pid);
        const { page } = await openCorvane(browser, { view: 'apps' });
        try {
            await search(page, record.name);
            const row = page.locator(`.app[data-key="${keyOf(record)}"]`);
            await page.waitForFunction((key) => document.querySelector(`.app[data-key="${key}"] .app-count`)?.textContent === '3 processes', keyOf(record));
            assert.equal(await row.locator('.close-button').isVisible(), false, 'Close offered where no window is read');
            await row.locator('.end-button').click();
            assert.equal(await page.locator('#dialog-member-list li').count(), 3);
            assert.match(await page.textContent('#dialog-consequence'), /^End asks it to exit\./);
            const notices = await recordNotices(page);
            const sent = [];
            page.on('request', (request) => { if (request.url() === `${ORIGIN}/terminate`) sent.push(JSON.parse(request.postData()).pid); });
            await page.click('#dialog-confirm');
            await notices.waitFor(new RegExp(`^Termination requested for 3 of 3 processes of ${record.name}\\. Checking whether they have ended…$`));
            await notices.waitFor(new RegExp(`^${record.name} has ended: all 3 of its processes are gone\\.$`));
            assert.equal(await row.count(), 0, 'the ended application still has its row');
            // The main process first, then its two children; their sleeps are another program.
            assert.equal(sent[0], victim.pid);
            assert.deepEqual([...sent].sort(), [victim.pid, ...children].sort());
            await victim.exited;
            assert.equal(victim.child.signalCode, 'SIGTERM');
        } finally {
            killPids(tree);
            await page.close();
        }
    });

    it('says a program was started again, names the process that started it, and ends that one too', async () => {
        const starter = await startVictim(uniqueName('cvstarter'), { program: STUBBORN.program, args: ['-c', 'while :; do "$0" -c "sleep 300; :"; done'] });
        const [child] = await treeOf(starter.pid, 1);
        const record = await waitForRecord(child);
        const { page } = await openCorvane(browser);
        try {
            const row = await showRow(page, record);
            await row.locator('.end-button').click();
            const notices = await recordNotices(page);
            await page.click('#dialog-confirm');
            await notices.waitFor(new RegExp(`^${record.name} \\(PID ${record.pid}\\) started again by ${record.name} \\(PID ${starter.pid}\\): a new process of the same program, PID \\d+\\.`));
            assert.ok(!(await notices.all()).some((text) => / has ended\./.test(text)), 'said ended before it came back');
            // Its starter, with the copy it started again and that copy's own child.
            await page.click(`#notice-actions button:has-text("End ${record.name} too…")`);
            await page.locator('#end-dialog').waitFor();
            assert.equal(await page.textContent('#dialog-pid'), String(starter.pid));
            assert.equal(await page.locator('#dialog-member-list li').count(), 2);
            assert.equal(await page.textContent('#dialog-confirm-all'), 'End it and the process it started');
            await page.click('#dialog-confirm-all');
            await notices.waitFor(new RegExp(`^${record.name} has ended: all 3 of its processes are gone\\.$`), 20_000);
            await starter.exited;
            assert.equal(starter.child.signalCode, 'SIGTERM');
        } finally {
            // Held still first, so that it starts no copy that the clean-up would miss.
            if (isRunning(starter)) process.kill(starter.pid, 'SIGSTOP');
            killPids(descendantsOf(starter.pid, await processFacts()));
            await starter.stop();
            await page.close();
        }
    });
});

describe('the service itself', () => {
    it('says which row is Corvane and offers no End for it', async (t) => {
        if (!('pid' in await (await fetch(`${ORIGIN}/about`)).json())) {
            t.skip('this service does not name its own pid in GET /about yet');
            return;
        }
        const { page } = await openCorvane(browser);
        const row = await showRow(page, { pid: service.pid, create_time: (await waitForRecord(service.pid)).create_time });
        assert.equal(await row.locator('.self-tag').textContent(), 'This program');
        assert.equal(await row.locator('.end-button').isVisible(), false);
        await page.close();
    });

    it('offers no End for the first process, which it refuses, and says why', async () => {
        const init = await waitForRecord(1);
        const { page } = await openCorvane(browser);
        // Ordered by PID the first process leads the rows, however many others the search for
        // its id matches and however busy they are.
        await page.click('th[data-column="pid"] button');
        await page.waitForFunction(() => document.querySelector('th[data-column="pid"]').getAttribute('aria-sort') === 'ascending');
        const row = await showRow(page, init);
        assert.equal(await row.locator('.end-button').isVisible(), false);
        assert.equal(await row.locator('.kept-tag').textContent(), 'Protected');
        await row.click();
        await page.keyboard.press('Delete');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent.startsWith('Corvane never ends this process'));
        assert.equal(await page.isVisible('#end-dialog'), false);
        await page.close();
    });
});

describe('hostile process data', () => {
    it('shows a name holding markup as text', async () => {
        const victim = await startVictim('<img src=x onerror=alert(1)>');
        const record = await waitForRecord(victim.pid);
        assert.match(record.name, /^<img/);
        const { page, seen } = await openCorvane(browser);
        const row = await showRow(page, record);
        assert.equal(await row.locator('.name-text').textContent(), record.name);
        assert.equal(await row.locator('.c-name').getAttribute('title'), `\u2068${record.executable}\u2069`);
        assert.equal(await page.locator('#rows img').count(), 0);

        await row.locator('.disclose').click();
        await page.locator('tr.details [data-fact="path"] dd').waitFor();
        assert.equal(await page.textContent('tr.details [data-fact="path"] dd'), record.executable);
        // The command line comes on demand, and is text as well.
        await page.waitForFunction(() => document.querySelector('tr.details [data-fact="command"] dd').textContent.endsWith('> 300'));
        await row.locator('.end-button').click();
        assert.equal(await page.textContent('#dialog-name'), record.name);
        assert.equal(await page.locator('#end-dialog img, #rows img').count(), 0);
        await page.keyboard.press('Escape');
        assert.deepEqual(seen.alerts, []);
        assert.deepEqual(seen.pageErrors, []);
        await page.close();
    });
});

describe('appearance', () => {
    it('follows the system theme and fits the screen; screenshots of the page and the three verdicts', async () => {
        // Copies of sleep under these names get one verdict each; their folders name them apart
        // from the victims of the test files running beside this one.
        const folder = `${uniqueName('corvane-looks')}-`;
        const victims = await Promise.all(['csrss.exe', 'GoogleUpdate.exe', 'notepad.exe'].map((name) => startVictim(name, { folder })));
        await Promise.all(victims.map((victim) => waitForRecord(victim.pid)));
        const { page } = await openCorvane(browser);
        await page.locator('tr.proc').first().waitFor();
        await page.waitForTimeout(6000);
        const fits = await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight);
        assert.ok(fits, 'the page scrolls as a whole at 1366×768');
        await page.screenshot({ path: path.join(screenshotDir(), 'page.png') });

        await search(page, folder, 3);
        assert.deepEqual((await page.$$eval('tr.proc .badge-text', (badges) => badges.map((b) => b.textContent))).sort(),
            ['CAUTION', 'CRITICAL', 'GENERALLY SAFE']);
        await page.locator('tr.proc').first().locator('.disclose').click();
        await page.screenshot({ path: path.join(screenshotDir(), 'verdicts.png') });
        const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(300);
        const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.notEqual(light, dark);
        await page.screenshot({ path: path.join(screenshotDir(), 'verdicts-dark.png') });
        await page.close();
    });
});

describe('what slows the machine, and what starts a program', () => {
    it('watches first, naming only a busy program, and names a hog within 35 s of listings', async () => {
        // Three processes of one program, each spinning on a core: busier than anything else
        // here, the page's own browser included.
        const spin = '"$0" -c "while :; do :; done" & "$0" -c "while :; do :; done" & while :; do :; done';
        const hog = await startVictim(uniqueName('cvhog'), { program: STUBBORN.program, args: ['-c', spin] });
        const record = await waitForRecord(hog.pid);
        const spinners = await treeOf(hog.pid, 2);
        favour([hog.pid, ...spinners]);
        try {
            // The page's clock is moved on from listing to listing; the service measures each
            // listing's figures as they are.
            const { page } = await openCorvane(browser, { view: 'apps', before: (p) => p.clock.install() });
            await page.locator('#culprit-text').waitFor();
            // Each text the line takes, with the CPU figure the row of the program it names shows then.
            await page.evaluate(() => {
                const line = document.querySelector('#culprit-text');
                const cpuOf = (name) => [...document.querySelectorAll('.app')].find((row) => row.querySelector('.app-title').textContent === name)
                    ?.querySelector('.app-cpu').textContent ?? null;
                const note = () => {
                    const name = line.querySelector('bdi')?.textContent ?? null;
                    window.culpritSaid.push({ text: line.textContent, cpu: name === null ? null : cpuOf(name) });
                };
                window.culpritSaid = [];
                note();
                new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
            });
            const named = new RegExp(`^Slowing the computer now: ${record.name}, about \\d+ % of one core through the last 30 seconds\\.`);
            await listUntil(page, '#culprit-text', named);
            const said = await page.evaluate(() => window.culpritSaid);
            assert.match(said.at(-1).text, named);
            for (const { text, cpu } of said) {
                assert.doesNotMatch(text, /memory/, 'named a program by a memory that is not large');
                if (text.startsWith('Busiest now')) assert.ok(Number.parseFloat(cpu) >= 50, `${text} while its row showed ${cpu}`);
            }
            await page.close();
        } finally {
            killPids(spinners);
        }
    });

    it('names a stopped program when nothing is busy, its row first among the programs', async (t) => {
        const frozen = await startVictim(uniqueName('cvfrozen'));
        const record = await waitForRecord(frozen.pid);
        process.kill(frozen.pid, 'SIGSTOP');
        await waitFor(async () => (await processFacts()).some((f) => f.pid === frozen.pid && f.stopped === true),
            { timeout: 15_000, interval: 200, what: 'the victim stopped in the facts' });
        const { page } = await openCorvane(browser, { view: 'apps' });
        // The page's own browser may be busier for a moment at the start; the line names it then.
        const named = `Stopped: ${record.name} (PID ${frozen.pid}) was stopped by a signal`;
        try {
            await page.waitForFunction(([text, key]) => document.querySelector('#culprit-text')?.textContent.startsWith(text) &&
                document.querySelector('.app-section[data-section="apps"] .app')?.dataset.key === key, [named, keyOf(record)], { timeout: 30_000 });
        } catch (error) {
            // Where builds run beside these tests (a small machine running the whole test
            // command), some program is busy all along and the rule, nothing busy, never holds.
            const said = await page.textContent('#culprit-text');
            if (!/^(Busiest now|Slowing the computer now): /.test(said)) throw error;
            t.skip(`another program was busy all along: ${said}`);
        } finally {
            await page.close();
        }
    });

    it('shows what a program writes to disk', async () => {
        const folder = await mkdtemp(path.join(path.dirname(serviceExecutable()), 'page-disk-'));
        try {
            // The shell writes 50 MB a second itself (printf is its own), into a file on a disk.
            const script = 's=$(head -c 1048576 /dev/zero | tr "\\0" x); while :; do i=0; while [ $i -lt 50 ]; do printf %s "$s"; i=$((i+1)); done > "$1"; sleep 1; done';
            const writer = await startVictim(uniqueName('cvwriter'), { program: STUBBORN.program, args: ['-c', script, 'sh', path.join(folder, 'out')] });
            const record = await waitForRecord(writer.pid);
            const { page } = await openCorvane(browser);
            const row = await showRow(page, record);
            await waitFor(async () => {
                const rate = /^(\d+\.\d) MB\/s$/.exec(await row.locator('.c-disk').textContent());
                return rate && Number(rate[1]) >= 10;
            }, { timeout: 20_000, interval: 500, what: 'its disk use in the Disk column' });
            await page.close();
        } finally {
            await stopAllVictims();
            await rm(folder, { recursive: true, force: true });
        }
    });

    it('turns this account\'s autostart entry of a program off and on again from its details, and changes nothing else', async () => {
        const victim = await startVictim(uniqueName('cventry'));
        const record = await waitForRecord(victim.pid);
        const folder = path.join(config, 'autostart');
        await mkdir(folder, { recursive: true });
        const file = path.join(folder, 'corvane-page-test.desktop');
        const entry = `[Desktop Entry]\nType=Application\nName=Corvane page test entry\nExec=${victim.file} 300\n`;
        await writeFile(file, entry);
        const { page } = await openCorvane(browser);
        try {
            const row = await showRow(page, record);
            await row.locator('.disclose').click();
            const starters = page.locator('tr.details [data-fact="starters"] dd');
            await page.waitForFunction(() => /startup entry/.test(document.querySelector('tr.details [data-fact="starters"] dd')?.textContent ?? ''));
            assert.match(await starters.textContent(), /The startup entry Corvane page test entry \(.*, on\) starts it when you sign in\./);
            const notices = await recordNotices(page);
            await starters.locator('button', { hasText: 'Don\'t start it automatically' }).click();
            await notices.waitFor(/^Startup entry off: Corvane page test entry no longer starts when you sign in\.$/);
            assert.match(await readFile(file, 'utf8'), /^Hidden=true$/m);
            await page.waitForFunction(() => /, turned off\)/.test(document.querySelector('tr.details [data-fact="starters"] dd')?.textContent ?? ''));
            await page.click('#notice-actions button:has-text("Start it automatically again")');
            await notices.waitFor(/^Startup entry on: Corvane page test entry starts again when you sign in\.$/);
            assert.equal(await readFile(file, 'utf8'), entry, 'the entry is not as it was');
            assert.deepEqual(await readdir(folder), ['corvane-page-test.desktop']);
            assert.ok(isRunning(victim));
        } finally {
            await page.close();
            await rm(folder, { recursive: true, force: true });
        }
    });
});
