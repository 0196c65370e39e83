// The applications view and the page's settings in a real browser: the page comes from the real
// service, the data from a made-up Windows service (windows, hung windows, Close, a termination
// that ends at once, services, startup entries, the desktop shell), so every answer and its
// timing is under the test's control.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { seriousViolations } from '../support/axe.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { fakeProcess, fakeService, WINDOWS_ABOUT } from '../support/fake-listing.mjs';
import { advance, drawnOrder, inReadingOrder, keyOf, nextListing, openCorvane, recordNotices, search } from '../support/page.mjs';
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

// Linux's words: programs grouped by process tree, all in one section.
const LINUX_ABOUT = { ...WINDOWS_ABOUT, os: 'linux', termination: 'request', close: false, restart_shell: false, shell_warning: '' };
const SYSTEM32 = 'Runs from Windows System32. Verify its purpose before stopping it.';
const CRITICAL = { risk_level: 'CRITICAL', risk_msg: 'Core Windows or sign-in component. Do not terminate.', critical: true, confidence: 'high' };

// services.exe started Chrome (a window, two helpers); Notepad has a window; the desktop shell,
// an updater without a window, Windows' own processes, idle time and Corvane itself (pid 1600,
// as GET /about says) sit beside them.
function desktop() {
    const services = fakeProcess(600, 'services.exe', { kind: 'system', executable: 'C:\\Windows\\System32\\services.exe', risk_level: 'CAUTION', risk_msg: SYSTEM32 });
    const chrome = fakeProcess(1300, 'chrome.exe', { parent: services.record, windows: [{ title: 'News - Google Chrome', hung: false }], description: 'Google Chrome', company: 'Google LLC', cpu: 12, mem: 8 });
    const renderer = fakeProcess(1301, 'chrome.exe', { parent: chrome.record, cpu: 20, mem: 6 });
    const helper = fakeProcess(1302, 'chrome.exe', { parent: chrome.record, cpu: 3, mem: 2, fact: { disk_read: 3 * 2 ** 20, disk_write: 2 ** 20 } });
    const notepad = fakeProcess(1200, 'notepad.exe', { windows: [{ title: 'Untitled - Notepad', hung: false }], description: 'Notepad', company: 'Microsoft Corporation', cpu: 1, mem: 1 });
    const explorer = fakeProcess(1700, 'explorer.exe', { kind: 'shell', description: 'Windows Explorer', company: 'Microsoft Corporation', executable: 'C:\\Windows\\explorer.exe', cpu: 0.3, mem: 2 });
    const updater = fakeProcess(1500, 'updater.exe', { cpu: 0.2, mem: 0.5, risk_level: 'CAUTION' });
    const csrss = fakeProcess(500, 'csrss.exe', { kind: 'system', executable: 'C:\\Windows\\System32\\csrss.exe', ...CRITICAL });
    const corvane = fakeProcess(1600, 'corvane.exe', { cpu: 0.4, mem: 0.3 });
    const idle = fakeProcess(0, 'System Idle Process', { kind: 'idle', executable: '', username: '', cpu: 1500, mem: 0, risk_level: 'CAUTION' });
    const all = { services, chrome, renderer, helper, notepad, explorer, updater, csrss, corvane, idle };
    return { all, ...modelOf(Object.values(all)) };
}

function modelOf(processes) {
    return { processes: processes.map((p) => p.record).sort((a, b) => b.cpu - a.cpu), facts: processes.map((p) => p.fact) };
}

function without(model, ...pids) {
    model.processes = model.processes.filter((record) => !pids.includes(record.pid));
}

function adding(model, ...processes) {
    model.processes = [...model.processes, ...processes.map((p) => p.record)];
    model.facts = [...model.facts, ...processes.map((p) => p.fact)];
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

const appRow = (page, record) => page.locator(`.app[data-key="${keyOf(record)}"]`);
// The view draws only the rows in view and a few more: it scrolls from the top by half its height
// at a time until the row of `record` is drawn, each time waiting for the frame that draws them.
async function reveal(page, record) {
    const row = appRow(page, record);
    const scroll = (fromTop) => page.$eval('#apps-view', async (view, fromTop) => {
        const before = view.scrollTop;
        if (fromTop) view.scrollTo(0, 0);
        else view.scrollBy(0, view.clientHeight / 2);
        await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
        return view.scrollTop !== before;
    }, fromTop);
    await scroll(true);
    let moved = true;
    while (moved && await row.count() === 0) moved = await scroll(false);
    return row;
}
const unfold = (page, section) => page.click(`.app-section[data-section="${section}"] .section-toggle[aria-expanded="false"]`);
// The text of each node, leaving out what is hidden in it.
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => {
    const copy = node.cloneNode(true);
    for (const hidden of copy.querySelectorAll('[hidden]')) hidden.remove();
    return copy.textContent;
}));
const focusedKey = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? null);

describe('the applications view', () => {
    it('shows each application with its processes under headings that sort, with sizes and accessible figures, in sections with their sums', async () => {
        const { all, ...model } = desktop();
        const twin = fakeProcess(1800, 'tool.exe', { cpu: 0 });
        const twin2 = fakeProcess(1801, 'tool.exe', { cpu: 0 });
        adding(model, twin, twin2);
        const { page, seen, fake } = await openApps(model);
        const chrome = appRow(page, all.chrome.record);
        await chrome.waitFor();
        assert.equal(await chrome.locator('.app-title').textContent(), 'News - Google Chrome');
        assert.equal(await chrome.locator('.app-sub').textContent(), 'Google Chrome · Google LLC · chrome.exe');
        assert.deepEqual(await texts(page, `.app[data-key="${keyOf(all.chrome.record)}"] [role="gridcell"]:not(.app-main):not(.app-actions)`),
            ['', '3 processes', '35.0 %', '2.6 GB', '4.0 MB/s']);
        assert.equal(await chrome.locator('.app-cpu').getAttribute('aria-label'), 'CPU 35.0 % of one core');
        assert.equal(await chrome.locator('.app-mem').getAttribute('aria-label'), 'memory 2.6 GB (16.0 % of this computer\'s memory)');
        assert.equal(await chrome.locator('.close-button').textContent(), 'Close…');
        assert.deepEqual(await page.$$eval('#apps-view [role="columnheader"]', (cells) => cells.map((c) => c.textContent)),
            ['Name', 'Last minute', 'Processes', 'CPU% of one core', 'Memory', 'Diskread + write', 'Actions']);
        assert.equal(await page.getAttribute('#apps-view', 'role'), 'grid');
        assert.deepEqual(await page.$$eval('.section-toggle', (buttons) => buttons.map((b) => [b.querySelector('.section-label').textContent, b.getAttribute('aria-expanded')])),
            [['Apps (3)', 'true'], ['Background processes (4)', 'false'], ['Windows processes (3)', 'false']]);
        assert.equal(await page.textContent('.app-section[data-section="apps"] .section-sums'), 'CPU 36.3 % · memory 3.0 GB');
        assert.match(await page.textContent('#culprit-text'), /^Watching CPU use… \d+ s of 30$/, 'a large app is no culprit by memory');
        assert.equal(await page.isVisible('#admin-notice'), false);
        assert.equal(await page.isVisible('#settings'), false);

        // Windows hangs Notepad's window: the row says so.
        fake.facts = fake.facts.map((f) => (f.pid === all.notepad.record.pid ? { ...f, windows: [{ title: 'Untitled - Notepad', hung: true }] } : f));
        const notepad = appRow(page, all.notepad.record);
        await notepad.locator('.app-status').waitFor();
        assert.equal(await notepad.locator('.app-status').textContent(), 'Not responding');
        // With nothing busy, the line names it, End first, and its row leads the section.
        await page.waitForFunction(() => document.querySelector('#culprit-text').textContent.startsWith('Not responding'));
        assert.equal(await page.textContent('#culprit-text'), 'Not responding: Untitled - Notepad. Its window does not answer; if it stays so, End is what is left.');
        assert.deepEqual([await page.getAttribute('#culprit-end', 'class'), await page.getAttribute('#culprit-close', 'class')], ['primary', 'quiet']);
        // Only the named row draws its action as the one to take; an idle program's Close stays quiet.
        const weight = (row, button) => row.locator(button).evaluate((node) => getComputedStyle(node).fontWeight);
        assert.deepEqual([await weight(notepad, '.end-button'), await weight(notepad, '.close-button'), await weight(chrome, '.close-button')],
            ['600', await weight(chrome, '.end-button'), await weight(chrome, '.end-button')]);

        // Each heading sorts its way, and the sort is kept across a reload.
        const appsOrder = () => texts(page, '.app-section[data-section="apps"] .app .app-title');
        assert.deepEqual(await appsOrder(), ['Untitled - Notepad', 'News - Google Chrome', 'Windows Explorer']);
        await page.click('.h-mem button');
        await page.waitForFunction(() => document.querySelector('.h-mem').getAttribute('aria-sort') === 'descending');
        assert.deepEqual(await appsOrder(), ['News - Google Chrome', 'Windows Explorer', 'Untitled - Notepad']);
        await page.click('.h-name button');
        await page.waitForFunction(() => document.querySelector('.h-name').getAttribute('aria-sort') === 'ascending');
        assert.deepEqual(await appsOrder(), ['News - Google Chrome', 'Untitled - Notepad', 'Windows Explorer']);
        await page.click('.h-name button');
        await page.reload();
        await page.locator('.app').first().waitFor();
        assert.equal(await page.getAttribute('.h-name', 'aria-sort'), 'descending');
        assert.deepEqual(await appsOrder(), ['Windows Explorer', 'Untitled - Notepad', 'News - Google Chrome']);
        await page.screenshot({ path: path.join(screenshotDir(), 'apps-view.png') });

        await unfold(page, 'background');
        await unfold(page, 'system');
        await page.$eval('#apps-view', (view) => view.scrollTo(0, view.scrollHeight));
        const idle = appRow(page, all.idle.record);
        await idle.waitFor();
        assert.equal(await idle.locator('.app-title').textContent(), 'System Idle Process');
        assert.equal(await idle.locator('.app-cpu').textContent(), 'idle 1500.0 %');
        assert.equal(await idle.locator('.end-button').isVisible(), false);
        assert.equal(await page.locator('.app').last().getAttribute('data-key'), keyOf(all.idle.record));
        const self = await reveal(page, all.corvane.record);
        assert.equal(await self.locator('.self-tag').textContent(), 'This program');
        assert.equal(await self.locator('.end-button').isVisible(), false);
        fake.facts = fake.facts.map((f) => (f.pid === all.updater.record.pid ? { ...f, stopped: true } : f));
        await (await reveal(page, all.updater.record)).locator('.state-tag').waitFor();
        assert.equal(await appRow(page, all.updater.record).locator('.state-tag').textContent(), 'Stopped');
        // Two copies of one program read the same, so their rows say which is which.
        assert.deepEqual(await texts(page, `.app[data-key="${keyOf(twin.record)}"] .app-sub, .app[data-key="${keyOf(twin2.record)}"] .app-sub`),
            ['PID 1800', 'PID 1801']);
        await (await reveal(page, all.idle.record)).focus();
        await page.keyboard.press('Delete');
        assert.match(await page.textContent('#notice-text'), /idle time, not a program/);

        // At half a 1366 screen Disk still has its heading and whole figures (over 100 MB/s here),
        // the actions in view.
        fake.facts = fake.facts.map((f) => (f.pid === all.helper.record.pid ? { ...f, disk_read: 0, disk_write: 125_200_000 } : f));
        await page.setViewportSize({ width: 683, height: 768 });
        await reveal(page, all.chrome.record);
        await page.waitForFunction((key) => document.querySelector('.h-disk').getBoundingClientRect().width > 0 &&
            document.querySelector(`.app[data-key="${key}"] .app-disk`)?.textContent === '119.4 MB/s', keyOf(all.chrome.record));
        const narrow = await chrome.evaluate((row) => ({
            disk: row.querySelector('.app-disk').textContent,
            cut: [...row.querySelectorAll('.app-disk, .app-cpu, .app-mem')].some((cell) => cell.scrollWidth > cell.clientWidth),
            end: row.querySelector('.end-button').getBoundingClientRect().right <= window.innerWidth,
        }));
        assert.deepEqual(narrow, { disk: '119.4 MB/s', cut: false, end: true });
        await page.setViewportSize({ width: 1366, height: 768 });

        // The research aids: what the program says of itself, its folder, its processes, and a
        // link for the user.
        await chrome.locator('.disclose').click();
        const details = page.locator(`.app[data-key="${keyOf(all.chrome.record)}"] + .app-details-row`);
        await details.waitFor();
        assert.match(await details.textContent(), /Google LLC.*C:\\Program Files\\chrome.*chrome\.exe \(PID 1301\) · 20\.0 % CPU · 983 MB/s);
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
        const helperRow = page.locator(`tr.proc[data-key="${keyOf(all.helper.record)}"]`);
        assert.deepEqual([await helperRow.locator('.c-mem').textContent(), await helperRow.locator('.c-disk').textContent()], ['328 MB', '119.4 MB/s']);
        assert.equal(await page.textContent('th[data-column="cpu"]'), 'CPU% of one core');
        assert.deepEqual(fake.posts, []);
        assert.deepEqual(seen.foreignRequests, []);
        assert.deepEqual(seen.pageErrors, []);
        await page.close();
    });

    it('closes an application with no risk caution, and says it has closed once no copy came back', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model);
        const chrome = appRow(page, all.chrome.record);
        await chrome.locator('.close-button').click();
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-title'), 'Close “News - Google Chrome”?');
        assert.equal(await page.isVisible('#dialog-verdict'), false, 'a Close carries no risk caution');
        assert.equal(await page.isVisible('#dialog-confirm'), false);
        assert.match(await page.textContent('#dialog-close-note'), /^Close asks its windows to close/);
        await page.screenshot({ path: path.join(screenshotDir(), 'close-dialog.png') });

        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(/^Close requested for News - Google Chrome\. Watching whether it closes…$/);
        assert.deepEqual(fake.posts, [{ path: '/close', body: { pid: 1300, name: 'chrome.exe', create_time: all.chrome.record.create_time, confirmed: true } }]);
        without(fake, 1300, 1301, 1302);
        await notices.waitFor(/^News - Google Chrome has closed\.$/);
        await chrome.waitFor({ state: 'detached' });
        await page.close();
    });

    it('ends an application member by member, an ended member as done; started again by a service it says what starts it', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model);
        fake.answer = (route, body) => {
            if (body.pid === 1301) return { status: 404, body: { success: false, error: 'Process no longer exists' } };
            if (body.pid === 1302) return { status: 403, body: { success: false, error: 'Access denied' } };
            return null;
        };
        await appRow(page, all.chrome.record).locator('.end-button').click();
        assert.equal(await page.textContent('#dialog-title'), 'Close or end “News - Google Chrome”?');
        assert.equal(await page.textContent('#dialog-badge'), 'GENERALLY SAFE', 'an End shows the verdict');
        await page.click('#dialog-confirm');
        await page.waitForFunction(() => document.querySelectorAll('#dialog-report li').length === 3);
        assert.deepEqual(await page.$$eval('#dialog-report li', (items) => items.map((li) => [li.className, li.textContent])), [
            ['done', 'chrome.exe (PID 1300): Termination requested'],
            ['done', 'chrome.exe (PID 1301): already ended'],
            ['refused', 'chrome.exe (PID 1302): Access denied'],
        ]);
        assert.equal(await page.textContent('#dialog-message'), '1 of 3 requests were refused; see each process above.');
        assert.equal(await page.textContent('#dialog-cancel'), 'Done');
        assert.deepEqual(fake.posts.map((p) => [p.path, p.body.pid]), [['/terminate', 1300], ['/terminate', 1301], ['/terminate', 1302]]);

        const notices = await recordNotices(page);
        await page.click('#dialog-cancel');
        await notices.waitFor(/^Termination requested for 1 of 3 processes of News - Google Chrome\. Checking whether they have ended…$/);
        // services.exe starts a new copy of the program as soon as it has gone: a service.
        const again = fakeProcess(1400, 'chrome.exe', { parent: all.services.record, create_time: Date.now() / 1000 + 1 });
        fake.starters = ({ pid }) => (pid === 1400 ? {
            pid, create_time: again.record.create_time, starter: { pid: 600, name: 'services.exe', create_time: all.services.record.create_time },
            services: [{ name: 'GUpdate', display_name: 'Google Update Service', start_type: 'automatic', scope: 'machine' }],
            startup_entries: [], scheduled_tasks: [{ path: '\\GoogleUpdateTaskMachineUA', enabled: true }], unit: null,
        } : null);
        without(fake, 1300, 1301, 1302);
        adding(fake, again);
        await notices.waitFor(/^News - Google Chrome started again by services\.exe \(PID 600\): a new process of the same program, PID 1400\. It is listed under Background processes, which is folded\. The Windows service Google Update Service \(GUpdate\) starts with Windows; .* in Services\. The scheduled task \\GoogleUpdateTaskMachineUA \(on\) runs its program: Task Scheduler can turn it off\.$/);
        assert.deepEqual(await texts(page, '#notice-actions button'), [], 'Windows\' own service manager is not offered to end');
        assert.ok(!(await notices.all()).some((text) => / has ended\./.test(text)), 'said ended before it came back');
        await page.close();
    });

    it('follows a restart to the program that started it: End it too, and its startup entry turned off and on again', async () => {
        const launcher = fakeProcess(2000, 'launcher.exe', { cpu: 0.1 });
        const agent = fakeProcess(2001, 'agent.exe', { parent: launcher.record, cpu: 30 });
        const model = { ...modelOf([launcher, agent]), about: LINUX_ABOUT };
        const { page, fake } = await openApps(model);
        await appRow(page, agent.record).locator('.end-button').click();
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        await notices.waitFor(/^Termination requested for agent\.exe \(PID 2001\)/);
        const copy = fakeProcess(2002, 'agent.exe', { parent: launcher.record, create_time: Date.now() / 1000 + 1 });
        const entry = { id: 'run:agent', scope: 'user', location: 'Run key of this account', name: 'Agent', command: '"C:\\Program Files\\agent\\agent.exe" --tray', enabled: true, switchable: true };
        fake.starters = ({ pid }) => (pid === 2002 ? { pid, create_time: copy.record.create_time, starter: { pid: 2000, name: 'launcher.exe', create_time: launcher.record.create_time }, services: [], startup_entries: [entry], scheduled_tasks: [], unit: null } : null);
        without(fake, 2001);
        adding(fake, copy);
        await notices.waitFor(/^agent\.exe \(PID 2001\) started again by launcher\.exe \(PID 2000\): a new process of the same program, PID 2002\. The startup entry Agent \(Run key of this account, on\) starts it when you sign in\.$/);
        assert.deepEqual(await texts(page, '#notice-actions button'), ['End launcher.exe too…', 'Don\'t start it automatically']);
        await page.screenshot({ path: path.join(screenshotDir(), 'started-again.png') });

        await page.click('#notice-actions button >> nth=1');
        await notices.waitFor(/^Startup entry off: Agent no longer starts when you sign in\.$/);
        await page.click('#notice-actions button:has-text("Start it automatically again")');
        await notices.waitFor(/^Startup entry on: Agent starts again when you sign in\.$/);
        const identity = { pid: 2002, name: 'agent.exe', create_time: copy.record.create_time, confirmed: true };
        assert.deepEqual(fake.posts.filter((p) => p.path === '/startup-entry').map((p) => p.body),
            [{ ...identity, entry: 'run:agent', enabled: false }, { ...identity, entry: 'run:agent', enabled: true }]);

        // Ended again, it comes back again: now the launcher goes too, with its pid, its verdict
        // and the copy it started.
        await appRow(page, copy.record).locator('.end-button').click();
        await page.click('#dialog-confirm');
        const third = fakeProcess(2003, 'agent.exe', { parent: launcher.record, create_time: Date.now() / 1000 + 2 });
        without(fake, 2002);
        adding(fake, third);
        await notices.waitFor(/started again by launcher\.exe \(PID 2000\): a new process of the same program, PID 2003\./);
        await page.click('#notice-actions button:has-text("End launcher.exe too…")');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-title'), 'End “launcher.exe”?');
        assert.deepEqual([await page.textContent('#dialog-pid'), await page.textContent('#dialog-badge')], ['2000', 'GENERALLY SAFE']);
        assert.deepEqual(await texts(page, '#dialog-child-list li'), ['agent.exe (PID 2003)']);
        assert.equal(await page.textContent('#dialog-confirm-all'), 'End it and the process it started');
        const ends = fake.posts.length;
        await page.click('#dialog-confirm-all');
        await page.locator('#end-dialog').waitFor({ state: 'hidden' });
        assert.deepEqual(fake.posts.slice(ends).map((p) => [p.path, p.body.pid]), [['/terminate', 2000], ['/terminate', 2003]]);
        without(fake, 2000, 2003);
        await notices.waitFor(/^launcher\.exe \(PID 2000\) has ended: all 2 of its processes are gone\.$/);
        await page.close();
    });

    it('offers no End of the service manager that restarts a unit, and switches an entry of every account for this one', async () => {
        const systemd = fakeProcess(900, 'systemd', { cpu: 0.1 });
        const sound = fakeProcess(901, 'pipewire', { parent: systemd.record, cpu: 2 });
        const model = { ...modelOf([systemd, sound]), about: LINUX_ABOUT };
        const { page, fake } = await openApps(model);
        await page.waitForFunction(() => document.querySelector('#summary').textContent === '2 processes running');
        await appRow(page, sound.record).locator('.end-button').click();
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        await notices.waitFor(/^Termination requested for pipewire/);
        const copy = fakeProcess(902, 'pipewire', { parent: systemd.record, create_time: Date.now() / 1000 + 1 });
        const everyone = { id: 'xdg:pipewire.desktop', scope: 'machine', location: 'Autostart folder of every account', name: 'PipeWire', command: 'pipewire', enabled: true, switchable: true };
        const once = { id: 'runonce:user:Setup', scope: 'user', location: 'RunOnce key of this account', name: 'Setup', command: 'setup', enabled: true, switchable: false };
        fake.starters = ({ pid }) => (pid === 902 ? {
            pid, create_time: copy.record.create_time, starter: { pid: 900, name: 'systemd', create_time: systemd.record.create_time },
            services: [], startup_entries: [everyone, once], scheduled_tasks: [], unit: { name: 'pipewire.service', scope: 'user' },
        } : null);
        without(fake, 901);
        adding(fake, copy);
        await notices.waitFor(/started again by systemd \(PID 900\)/);
        const said = (await notices.all()).find((text) => /started again by systemd/.test(text));
        assert.match(said, /systemctl --user stop pipewire\.service/);
        assert.match(said, /The startup entry PipeWire \(Autostart folder of every account, on\) starts it at sign-in for every account of this computer: it can be turned off for this account alone\./);
        assert.match(said, /The startup entry Setup \(RunOnce key of this account, on\) starts it when you sign in; Corvane has no switch for an entry of this kind\.$/);
        assert.deepEqual(await texts(page, '#notice-actions button'), ['Don\'t start it automatically'], 'no End of systemd');
        await page.click('#notice-actions button');
        await notices.waitFor(/^Startup entry off: PipeWire no longer starts when you sign in\.$/);
        assert.deepEqual(fake.posts.filter((p) => p.path === '/startup-entry').map((p) => [p.body.entry, p.body.enabled]), [['xdg:pipewire.desktop', false]]);
        await page.close();
    });

    it('says when a Close found the program not responding, and offers End…', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model, { clock: true });
        fake.facts = fake.facts.map((f) => (f.pid === 1200 ? { ...f, windows: [{ title: 'Untitled - Notepad', hung: true }] } : f));
        const notepad = appRow(page, all.notepad.record);
        await notepad.locator('.app-status').waitFor();
        await notepad.focus();
        await page.keyboard.press('Enter');
        assert.match(await page.textContent('#dialog-close-note'), /It is not responding now/);
        const notices = await recordNotices(page);
        await page.click('#dialog-close-app');
        await notices.waitFor(/^Close requested for Untitled - Notepad/);
        // The watch gives up after 15 s of its own listings; the clock is moved on instead of waited.
        await advance(page, 16_000);
        await notices.waitFor(/^Untitled - Notepad \(PID 1200\) is still open and not responding, so it cannot answer the request to close\. End stops it at once, without saving\.$/);
        await page.click('#notice-actions button:has-text("End…")');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-title'), 'Close or end “Untitled - Notepad”?');
        await page.close();
    });

    it('ends a program with the processes it started, when asked, and moves the focus to the next row', async () => {
        const script = fakeProcess(3000, 'script.exe', { cpu: 2 });
        const workers = [3001, 3002].map((pid) => fakeProcess(pid, 'worker.exe', { parent: script.record, cpu: 1 }));
        const other = fakeProcess(3100, 'other.exe', { cpu: 1.5 });
        const model = { ...modelOf([script, ...workers, other]), about: LINUX_ABOUT };
        const { page, fake } = await openApps(model);
        const row = appRow(page, script.record);
        await row.focus();
        await page.keyboard.press('Delete');
        assert.deepEqual(await texts(page, '#dialog-child-list li'), ['worker.exe (PID 3001)', 'worker.exe (PID 3002)']);
        assert.equal(await page.textContent('#dialog-confirm-all'), 'End it and the 2 processes it started');
        assert.equal(await page.textContent('#dialog-confirm'), 'End process');
        await page.click('#dialog-confirm-all');
        await page.locator('#end-dialog').waitFor({ state: 'hidden' });
        assert.deepEqual(fake.posts.map((p) => p.body.pid), [3000, 3001, 3002], 'the program first, so it starts no new worker');
        // The focus went on to the row after it, and the arrows go on from there.
        assert.notEqual(await focusedKey(page), keyOf(script.record));
        const next = await focusedKey(page);
        assert.ok([keyOf(other.record), keyOf(workers[0].record)].includes(next), `focus on ${next}`);
        without(fake, 3000, 3001, 3002);
        await row.waitFor({ state: 'detached' });
        assert.equal(await focusedKey(page), keyOf(other.record));
        await page.keyboard.press('ArrowUp');
        assert.equal(await focusedKey(page), keyOf(other.record), 'the only row left');
        await page.close();
    });

    it('holds the order still while the pointer is over the list or a row has the focus', async () => {
        const a = fakeProcess(4000, 'alpha.exe', { cpu: 9 });
        const b = fakeProcess(4001, 'beta.exe', { cpu: 5 });
        const model = { ...modelOf([a, b]), about: LINUX_ABOUT };
        const { page, fake } = await openApps(model);
        const order = () => texts(page, '.app .app-title');
        await appRow(page, b.record).waitFor();
        assert.deepEqual(await order(), ['alpha.exe', 'beta.exe']);
        await page.hover(`.app[data-key="${keyOf(b.record)}"] .app-count`);
        fake.processes = fake.processes.map((r) => ({ ...r, cpu: r.pid === 4001 ? 80 : 1 }));
        await nextListing(page);
        await nextListing(page);
        assert.deepEqual(await order(), ['alpha.exe', 'beta.exe'], 'reordered under the pointer');
        assert.equal(await appRow(page, b.record).locator('.app-cpu').textContent(), '80.0 %', 'the figures still change');
        await page.mouse.move(5, 5);
        await nextListing(page);
        assert.deepEqual(await order(), ['beta.exe', 'alpha.exe']);
        await appRow(page, b.record).focus();
        fake.processes = fake.processes.map((r) => ({ ...r, cpu: r.pid === 4001 ? 1 : 80 }));
        await nextListing(page);
        await nextListing(page);
        assert.deepEqual(await order(), ['beta.exe', 'alpha.exe'], 'reordered while a row has the focus');
        await page.close();
    });

    it('draws the rows in view of a long list, the keys reaching every row and the focus staying with its application wherever the list scrolls', async () => {
        const programs = Array.from({ length: 80 }, (_, i) => fakeProcess(5000 + i, `tool${String(i).padStart(2, '0')}.exe`, { cpu: 80 - i / 2 }));
        const { page } = await openApps({ ...modelOf(programs), about: LINUX_ABOUT });
        const [first, last] = [programs[0].record, programs.at(-1).record];
        const inView = (record) => page.$eval('#apps-view', (view, key) => {
            const row = view.querySelector(`.app[data-key="${key}"]`)?.getBoundingClientRect();
            const box = view.getBoundingClientRect();
            return row !== undefined && row.top >= box.top && row.bottom <= box.bottom;
        }, keyOf(record));
        await appRow(page, first).focus();
        assert.ok(await page.locator('.app').count() < programs.length, 'rows far out of view are drawn');
        await page.keyboard.press('End');
        assert.equal(await focusedKey(page), keyOf(last));
        assert.equal(await inView(last), true);
        // Scrolled back to the top, through a refresh, the focus stays on the last row and the
        // arrow keys go on from it.
        await page.$eval('#apps-view', (view) => view.scrollTo(0, 0));
        await appRow(page, first).waitFor();
        await nextListing(page);
        assert.equal(await focusedKey(page), keyOf(last));
        await page.keyboard.press('ArrowUp');
        assert.equal(await focusedKey(page), keyOf(programs.at(-2).record));
        assert.equal(await inView(programs.at(-2).record), true);
        await page.close();
    });

    it('restarts the desktop shell with its own words, and says when it is back', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model);
        await appRow(page, all.explorer.record).locator('.end-button').click();
        assert.equal(await page.textContent('#dialog-title'), 'Restart or end “Windows Explorer”?');
        assert.match(await page.textContent('#dialog-consequence'), /your taskbar, Start menu and desktop disappear until it starts again/);
        assert.equal(await page.isVisible('#dialog-close-app'), false);
        const notices = await recordNotices(page);
        await page.click('#dialog-restart');
        await notices.waitFor(/^Shell restarted for Windows Explorer \(PID 1700\)\. Checking that it is back…$/);
        assert.deepEqual(fake.posts, [{ path: '/restart-shell', body: { pid: 1700, name: 'explorer.exe', create_time: all.explorer.record.create_time, confirmed: true } }]);
        without(fake, 1700);
        await nextListing(page);
        adding(fake, fakeProcess(1701, 'explorer.exe', { kind: 'shell', description: 'Windows Explorer', executable: 'C:\\Windows\\explorer.exe', create_time: Date.now() / 1000 + 1 }));
        await notices.waitFor(/^Windows Explorer \(PID 1700\) has started again \(PID 1701\)\.$/);
        await page.close();
    });
});

describe('the line naming what slows the machine', () => {
    it('watches first, names a hog in a folded section once its use held for 30 s through one dip, and watches again after its End', async () => {
        const { all, ...model } = desktop();
        const miner = fakeProcess(2500, 'miner.exe', { cpu: 100, mem: 0.2 });
        adding(model, miner);
        const { page, fake } = await openApps(model, { clock: true });
        await page.waitForFunction(() => document.querySelector('#culprit-text').textContent.startsWith('Busiest now'));
        assert.match(await page.textContent('#culprit-text'), /^Busiest now: miner\.exe, 100\.0 % of one core\. It is listed under Background processes\. Watching CPU use… \d+ s of 30$/);
        assert.equal(await page.getAttribute('#culprit-end', 'class'), 'quiet', 'a program only watched gets no primary button');
        assert.equal(await page.textContent('.app-section[data-section="background"] .section-holds'), 'Holds the busiest now: miner.exe');
        await advance(page, 15_000);
        fake.processes = fake.processes.map((r) => (r.pid === 2500 ? { ...r, cpu: 10 } : r));
        await advance(page, 2500);
        fake.processes = fake.processes.map((r) => (r.pid === 2500 ? { ...r, cpu: 100 } : r));
        await advance(page, 15_000);
        assert.match(await page.textContent('#culprit-text'), /^Slowing the computer now: miner\.exe, about (9\d|100) % of one core through the last 30 seconds\. It is listed under Background processes\.$/);
        await page.screenshot({ path: path.join(screenshotDir(), 'culprit.png') });

        await page.click('#culprit-end');
        assert.equal(await page.textContent('#dialog-title'), 'End “miner.exe”?');
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        await notices.waitFor(/^Termination requested for miner\.exe/);
        without(fake, 2500);
        await advance(page, 4000, 1000);
        await notices.waitFor(/^miner\.exe \(PID 2500\) has ended\.$/);
        await nextListing(page);
        assert.match(await page.textContent('#culprit-text'), /^Watching CPU use… \d+ s of 30$/, 'the next program named after an End');
        await advance(page, 31_000);
        assert.match(await page.textContent('#culprit-text'), /^Nothing is slowing the computer/);
        assert.ok(all);
        await page.close();
    });
});

describe('text another program chose', () => {
    it('shows its invisible and direction characters as marks and leaves the page\'s words around it in order, in rows, dialogs and follow-ups', async () => {
        const evil = fakeProcess(5000, 'evil\u202Egnp.exe', { cpu: 4 });
        const titled = fakeProcess(5001, 'editor.exe', { windows: [{ title: 'Report\u2066 שלום 2024', hung: false }], cpu: 3 });
        const model = modelOf([evil, titled]);
        const { page, fake } = await openApps(model);
        const titleRow = appRow(page, titled.record);
        await titleRow.waitFor();
        assert.equal(await titleRow.locator('.app-title').textContent(), 'Report⟨U+2066⟩ שלום 2024');
        assert.equal(inReadingOrder(await drawnOrder(page, `.app[data-key="${keyOf(titled.record)}"] .app-head`, ['Report', '⟨U+2066⟩'])), null);
        await titleRow.locator('.close-button').click();
        assert.equal(inReadingOrder(await drawnOrder(page, '#dialog-title', ['Close “', 'Report⟨U+2066⟩', '”?'])), null);
        const quote = await drawnOrder(page, '#dialog-title', ['“', '2024', '”?']);
        assert.ok(quote[2].left >= Math.max(quote[0].right, quote[1].right) - 1, 'the closing quote moved into the title');
        await page.keyboard.press('Escape');

        await unfold(page, 'background');
        const evilRow = appRow(page, evil.record);
        assert.equal(await evilRow.locator('.app-title').textContent(), 'evil⟨U+202E⟩gnp.exe');
        assert.equal(inReadingOrder(await drawnOrder(page, `.app[data-key="${keyOf(evil.record)}"] .app-title`, ['evil', '⟨U+202E⟩', 'gnp.exe'])), null);
        await evilRow.locator('.end-button').click();
        assert.equal(inReadingOrder(await drawnOrder(page, '#dialog-title', ['End “', 'evil', '⟨U+202E⟩', 'gnp.exe', '”?'])), null);
        assert.equal(await page.textContent('#dialog-name'), 'evil⟨U+202E⟩gnp.exe');
        const notices = await recordNotices(page);
        await page.click('#dialog-confirm');
        without(fake, 5000);
        await notices.waitFor(/has ended\.$/);
        assert.equal(inReadingOrder(await drawnOrder(page, '#notice-text', ['evil', '⟨U+202E⟩', 'gnp.exe', ' (PID 5000)', ' has ended.'])), null);
        assert.equal(await page.locator('#notice-text bdi').count(), 1);

        await page.click('#view-processes');
        await page.locator(`tr.proc[data-key="${keyOf(titled.record)}"]`).waitFor();
        assert.equal(await page.getAttribute(`tr.proc[data-key="${keyOf(titled.record)}"] .end-button`, 'aria-label'), 'End \u2068editor.exe\u2069 (PID 5001)…');
        await page.close();
    });
});

describe('accessibility', () => {
    it('has no serious or critical axe-core violation in any view or dialog at 683, 1366 and 1920 px, light and dark', async () => {
        const { all, ...model } = desktop();
        model.autostart = { available: true, enabled: false, approved: false, note: 'Turned off in Windows\' Startup apps' };
        model.starters = ({ pid }) => ({ pid, create_time: 0, starter: null, services: [], startup_entries: [{ id: 'e', scope: 'user', location: 'Run key of this account', name: 'Chrome', command: 'chrome.exe', enabled: true, switchable: true }], scheduled_tasks: [], unit: null });
        const { page } = await openApps(model);
        await appRow(page, all.chrome.record).waitFor();
        await unfold(page, 'background');
        await unfold(page, 'system');
        await appRow(page, all.chrome.record).locator('.disclose').click();
        await page.click('#settings summary');
        const found = [];
        const shots = new Set(['683-light', '683-dark', '1366-dark']);
        const check = async (what, width, scheme) => {
            found.push(...await seriousViolations(page, `${what} at ${width} px, ${scheme}`));
            if (shots.has(`${width}-${scheme}`)) await page.screenshot({ path: path.join(screenshotDir(), `${what}-${width}-${scheme}.png`) });
        };
        const dialogs = [
            ['close-dialog', all.chrome.record, '.close-button'],
            ['end-dialog', all.updater.record, '.end-button'],
            ['refusal-dialog', all.csrss.record, '.end-button'],
        ];
        for (const width of [683, 1366, 1920]) {
            for (const scheme of ['light', 'dark']) {
                await page.setViewportSize({ width, height: width === 1920 ? 1080 : 768 });
                // Without motion, no colour is caught half-way through a change of theme.
                await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
                await page.click('#view-apps');
                await reveal(page, all.chrome.record);
                await page.locator('.app-details-row:not([hidden])').waitFor();
                await check('apps', width, scheme);
                for (const [what, record, button] of dialogs) {
                    await (await reveal(page, record)).locator(button).click();
                    await page.locator('#end-dialog').waitFor();
                    await check(what, width, scheme);
                    await page.keyboard.press('Escape');
                    // The focus goes back to the row, which scrolls into view.
                    await page.waitForFunction((key) => document.activeElement?.dataset?.key === key, keyOf(record));
                }
                await page.click('#view-processes');
                await page.locator('tr.proc').first().waitFor();
                await check('processes', width, scheme);
            }
        }
        assert.deepEqual(found, []);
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
        assert.match(await page.textContent('#hint'), /Enter or Delete opens End… for the selected process/);

        await page.focus('#search');
        await page.keyboard.press('Enter');
        // Equal names keep the service's order, busiest first.
        await page.waitForFunction((key) => document.activeElement?.dataset?.key === key, keyOf(all.renderer.record));
        await page.keyboard.press('Delete');
        await page.locator('#end-dialog').waitFor();
        assert.equal(await page.textContent('#dialog-name'), 'chrome.exe');
        await page.keyboard.press('Escape');

        await page.click('#view-apps');
        await search(page, 'notepad');
        await page.focus('#search');
        await page.keyboard.press('ArrowDown');
        await page.waitForFunction((key) => document.activeElement?.dataset?.key === key, keyOf(all.notepad.record));
        assert.match(await page.textContent('#hint'), /Delete opens End… and Enter opens Close… \(End… for a program without a window\)\.$/);
        await page.close();
    });

    it('marks a process that ended while updates are paused and offers no End for it', async () => {
        const { all, ...model } = desktop();
        const { page, fake } = await openApps(model, { view: 'processes' });
        const row = page.locator(`tr.proc[data-key="${keyOf(all.notepad.record)}"]`);
        await row.waitFor();
        await page.click('#pause');
        without(fake, all.notepad.record.pid);
        await row.locator('.gone-tag').waitFor();
        assert.equal(await row.locator('.end-button').isVisible(), false);
        await row.focus();
        await page.keyboard.press('Delete');
        assert.equal(await page.textContent('#notice-text'), 'notepad.exe (PID 1200) has already ended.');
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
        assert.equal(await focusedKey(page), keyOf(all.updater.record));
        await page.close();
    });

    it('names the administrator run and switches Start with Windows where it is available, beside the culprit line it never covers', async () => {
        const { all, ...model } = desktop();
        model.about = { ...WINDOWS_ABOUT, elevated: true };
        model.autostart = { available: true, enabled: false, approved: true, note: '' };
        const { page, fake } = await openApps(model);
        await page.locator('#admin-notice').waitFor();
        assert.equal(await page.textContent('#admin-notice'), 'Running as administrator: it can end other accounts\' programs');
        await page.click('#settings summary');
        const [panel, line] = await Promise.all(['.settings-panel', '#culprit'].map((s) => page.locator(s).boundingBox()));
        assert.ok(panel.y + panel.height <= line.y, 'the settings cover the culprit line');
        await page.check('#autostart');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent === 'Start with Windows on');
        assert.deepEqual(fake.posts, [{ path: '/autostart', body: { enabled: true } }]);
        fake.answer = () => ({ status: 409, body: { success: false, error: 'Start with Windows is only available on Windows' } });
        await page.click('#autostart');
        await page.waitForFunction(() => document.querySelector('#notice-text').textContent === 'Start with Windows is only available on Windows');
        assert.equal(await page.isChecked('#autostart'), true, 'the switch shows what the service refused');
        fake.answer = () => null;
        fake.autostart = { available: true, enabled: false, approved: false, note: 'Turned off in Windows\' Startup apps' };
        await page.click('#autostart');
        await page.locator('#autostart-note').waitFor();
        assert.equal(await page.textContent('#autostart-note'), 'Turned off in Windows\' Startup apps');
        assert.ok(all);
        await page.close();
    });
});

describe('the process table at any width and in any language', () => {
    it('keeps Name and Owner readable, Disk shown and the Started time whole at 683, 800 and 1366 px, in a 12-hour locale and in German', async () => {
        for (const locale of ['en-US', 'de-DE']) {
            const local = await launchBrowser({ locale });
            try {
                const { all, ...model } = desktop();
                const now = Date.now() / 1000;
                model.processes = model.processes.map((r) => ({ ...r, create_time: now - 3600, username: 'DESKTOP-7H2K\\alexandra' }));
                // The busiest row writes more than 100 MB/s, the widest figure Disk shows.
                model.facts = [{ pid: all.renderer.record.pid, create_time: now - 3600, disk_read: 0, disk_write: 125_200_000 }];
                const measured = `tr.proc[data-key="${keyOf({ pid: all.renderer.record.pid, create_time: now - 3600 })}"]`;
                const { page } = await openCorvane(local, { view: 'processes', before: (p) => fakeService(p, ORIGIN, model) });
                await page.locator('tr.proc').first().waitFor();
                for (const width of [683, 800, 1366]) {
                    await page.setViewportSize({ width, height: width === 1920 ? 1080 : 768 });
                    await page.waitForTimeout(100);
                    const sizes = await page.$eval(measured, (row) => {
                        const box = (name) => row.querySelector(`.c-${name}`);
                        const started = box('started');
                        const shown = getComputedStyle(started).visibility !== 'hidden';
                        const disk = box('disk');
                        return {
                            name: box('name').getBoundingClientRect().width,
                            owner: box('owner').getBoundingClientRect().width,
                            disk: getComputedStyle(disk).visibility === 'hidden' ? null : disk.textContent,
                            figuresCut: ['cpu', 'mem', 'disk'].filter((name) => [box(name), ...box(name).children].some((node) => node.scrollWidth > node.clientWidth)),
                            started: shown ? started.textContent : null,
                            startedCut: shown && started.scrollWidth > started.clientWidth,
                            endRight: row.querySelector('.c-action').getBoundingClientRect().right,
                        };
                    });
                    assert.ok(sizes.name >= 120, `${locale} ${width}px: Name is ${sizes.name}px wide`);
                    assert.ok(sizes.owner >= 100, `${locale} ${width}px: Owner is ${sizes.owner}px wide`);
                    assert.equal(sizes.startedCut, false, `${locale} ${width}px: "${sizes.started}" is cut`);
                    assert.match(sizes.disk ?? '', /^119[.,]4 MB\/s$/, `${locale} ${width}px: Disk`);
                    assert.deepEqual(sizes.figuresCut, [], `${locale} ${width}px: figures cut`);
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
