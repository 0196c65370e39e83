// Applications from processes and their facts, the CPU history and the line naming what slows the
// machine, and what the watch after a Close or an End says, without a browser.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { groupsOf, lookAlikes, sectionsOf, sortGroups } from '../../../frontend/assets/js/apps.js';
import { culpritOf, recordSamples, sustained, SUSTAINED_MS } from '../../../frontend/assets/js/history.js';
import { factsByKey, itemsOf } from '../../../frontend/assets/js/listing.js';
import { flat } from '../../../frontend/assets/js/text.js';
import { assess, RESTART_CHECK_MS, startWatch, watchMessage, WATCH_MS } from '../../../frontend/assets/js/watch.js';

const CAUTION = { risk_level: 'CAUTION', risk_msg: 'Not identified with enough confidence. Research it before stopping it.', critical: false };
function proc(pid, name, extra = {}) {
    return { pid, name, executable: `C:\\Apps\\${name}`, username: 'PC\\alex', create_time: 1000 + pid, cpu: 1, mem: 1, ...CAUTION, ...extra };
}
function fact(record, parent, extra = {}) {
    return { pid: record.pid, create_time: record.create_time, parent_pid: parent?.pid ?? null, windows: [], description: '', company: '', kind: 'program', ...extra };
}
let ids = 0;
const listed = (records, facts, options = {}) => itemsOf(records, factsByKey(facts), { newId: () => ++ids, ...options });

// services.exe starts chrome (a window) with two helpers below it, notepad is hung, a tool runs
// under its own copy; a System32 program, a critical one and idle time are the system's own.
const services = proc(600, 'services.exe', { executable: 'C:\\Windows\\System32\\services.exe' });
const chrome = proc(700, 'chrome.exe', { cpu: 20 });
const renderer = proc(701, 'chrome.exe', { cpu: 30 });
const gpu = proc(702, 'crashpad.exe', { cpu: 5 });
const notepad = proc(800, 'notepad.exe', { mem: 9 });
const tool = proc(900, 'tool.exe');
const toolChild = proc(901, 'tool.exe');
const csrss = proc(4000, 'csrss.exe', { risk_level: 'CRITICAL', critical: true });
const idle = proc(0, 'System Idle Process', { cpu: 1500, create_time: 0 });
const records = [idle, services, chrome, renderer, gpu, notepad, tool, toolChild, csrss];
const facts = [
    fact(services, null, { kind: 'system' }),
    fact(chrome, services, { windows: [{ title: '', hung: false }, { title: 'News - Chrome', hung: false }], description: 'Google Chrome', company: 'Google LLC', memory_bytes: 300 * 2 ** 20 }),
    fact(renderer, chrome, { memory_bytes: 200 * 2 ** 20, disk_read: 1000, disk_write: 24 }),
    fact(gpu, renderer, { memory_bytes: null, disk_read: null }),
    fact(notepad, null, { windows: [{ title: 'Untitled - Notepad', hung: true }] }),
    fact(tool, services),
    fact(toolChild, tool),
    // A fact for an earlier process under pid 4000 is none of csrss's: without it, its verdict tells.
    { ...fact(csrss, services), create_time: 1 },
    fact(idle, null, { kind: 'idle' }),
];

const shape = (groups) => Object.fromEntries(groups.map((g) => [g.title, { section: g.section, members: g.members.map((m) => m.record.pid) }]));

describe('applications', () => {
    it('gathers a window owner with its descendants and a program with its own copies, in sections with their sums', () => {
        const groups = groupsOf(listed(records, facts), 'windows', true);
        assert.deepEqual(shape(groups), {
            'News - Chrome': { section: 'apps', members: [700, 701, 702] },
            'Untitled - Notepad': { section: 'apps', members: [800] },
            'tool.exe': { section: 'background', members: [900, 901] },
            'services.exe': { section: 'system', members: [600] },
            'csrss.exe': { section: 'system', members: [4000] },
            'System Idle Process': { section: 'system', members: [0] },
        });
        const byTitle = Object.fromEntries(groups.map((g) => [g.title, g]));
        const browser = byTitle['News - Chrome'];
        assert.deepEqual([browser.cpu, browser.bytes, browser.disk, browser.company, browser.hung, browser.canClose], [55, 500 * 2 ** 20, 1024, 'Google LLC', false, true]);
        assert.deepEqual([byTitle['tool.exe'].bytes, byTitle['tool.exe'].disk], [null, null], 'no figure is no zero');
        assert.equal(byTitle['Untitled - Notepad'].hung, true);
        assert.equal(groups.at(-1).title, 'System Idle Process', 'idle time is not the busiest');
        assert.deepEqual(sectionsOf(groups, 'windows').map((s) => [s.title, s.groups.length, s.cpu]),
            [['Apps', 2, 56], ['Background processes', 1, 2], ['Windows processes', 3, 2]], 'idle time is in no sum');
    });

    it('takes kinds from the facts: kernel threads and the system\'s own sit apart, and the page\'s own process by its pid', () => {
        const kthreadd = proc(2, 'kthreadd', { executable: '' });
        const worker = proc(3, 'kworker/0:1', { executable: '' });
        const self = proc(50, 'corvane', { executable: '/opt/corvane' });
        const other = proc(51, 'corvane', { executable: '/home/u/corvane' });
        const items = listed([kthreadd, worker, self, other], [fact(kthreadd, null, { kind: 'kernel' }), fact(worker, kthreadd, { kind: 'kernel' })], { selfPid: 50 });
        const groups = groupsOf(items, 'linux');
        assert.deepEqual(groups.map((g) => [g.title, g.section, g.offersEnd, g.root.self]), [
            ['Kernel threads', 'system', false, false],
            ['corvane', 'apps', false, true],
            ['corvane', 'apps', true, false],
        ]);
        assert.equal(groups[0].members.length, 2);
        assert.deepEqual([...lookAlikes(groups)].sort(), [items[2].key, items[3].key].sort(), 'two rows that read the same show their pids');
    });

    it('sorts by each heading, keeping idle time last', () => {
        const groups = groupsOf(listed(records, facts), 'windows');
        const titles = (sort) => sortGroups(groups, sort).map((g) => g.title);
        assert.deepEqual(titles({ column: 'name', direction: 'asc' }).slice(0, 3), ['csrss.exe', 'News - Chrome', 'services.exe']);
        assert.deepEqual(titles({ column: 'mem', direction: 'desc' }).slice(0, 2), ['News - Chrome', 'Untitled - Notepad']);
        assert.equal(titles({ column: 'disk', direction: 'desc' })[0], 'News - Chrome');
        assert.equal(titles({ column: 'cpu', direction: 'asc' }).at(-1), 'System Idle Process');
    });
});

describe('the line naming what slows the machine', () => {
    const start = 100_000;
    const group = (key, cpu, extra = {}) => ({ key, cpu, mem: 1, disk: 0, growing: false, ...extra });
    // Listings every 2.5 s from `from` to `to`, each group's figure from `at(t)`.
    function feed(history, from, to, groupsAt) {
        for (let t = from; t <= to; t += 2500) recordSamples(history, groupsAt(t), start + t);
    }

    it('watches for 30 s, naming the busiest only as the one to watch, then names sustained CPU; one dip is forgiven, two are not', () => {
        const history = new Map();
        const hog = (cpu) => group('hog', cpu);
        const calm = group('calm', 0.1, { mem: 3 });
        feed(history, 0, 10_000, () => [hog(100), calm]);
        assert.deepEqual(culpritOf([hog(100), calm], history, start + 10_000, start), {
            state: 'watching', seconds: 10, leader: { group: hog(100), value: 100, reason: 'cpu' },
        });
        assert.deepEqual(culpritOf([calm], history, start + 10_000, start), { state: 'watching', seconds: 10, leader: null });
        feed(history, 12_500, 35_000, (t) => [hog(t === 20_000 ? 10 : 100), calm]);
        const named = culpritOf([hog(100), calm], history, start + 35_000, start);
        assert.deepEqual([named.state, named.reason, named.group.key], ['named', 'cpu', 'hog']);
        feed(history, 37_500, 37_500, () => [hog(10), calm]);
        assert.equal(culpritOf([hog(10), calm], history, start + 37_500, start).state, 'calm', 'a second dip within 30 s');
        assert.ok(Math.abs(sustained(history.get('calm'), start + 37_500, 'cpu', 0) - 0.1) < 1e-9);
    });

    it('after an End watches again instead of naming the next program, and names memory only when large', () => {
        const history = new Map();
        const idleApp = group('idle-app', 0, { mem: 0.1 });
        feed(history, 0, 60_000, () => [idleApp]);
        const ended = start + 60_000;
        assert.deepEqual(culpritOf([idleApp], history, ended + 2500, ended).state, 'watching');
        assert.deepEqual(culpritOf([idleApp], history, ended + SUSTAINED_MS, ended), { state: 'calm' });
        const cases = [
            [{ mem: 24 }, 'calm'],
            [{ mem: 25 }, 'memory'],
            [{ mem: 12, growing: true }, 'growing'],
            [{ mem: 9, growing: true }, 'calm'],
        ];
        for (const [figures, expected] of cases) {
            const found = culpritOf([group('idle-app', 0, figures)], history, ended + SUSTAINED_MS, ended);
            assert.equal(found.reason ?? found.state, expected, JSON.stringify(figures));
        }
    });

    it('counts the watch from the start of the leader\'s current run, never past 30 s', () => {
        const history = new Map();
        // Idle for the first 40 s of the watch, then busy (one listing below the line forgiven).
        const cpuAt = (t) => (t < 40_000 || t === 50_000 ? 0 : 100);
        let fed = 0;
        const seconds = (t) => {
            feed(history, fed, t, (at) => [group('hog', cpuAt(at))]);
            fed = t + 2500;
            return culpritOf([group('hog', cpuAt(t))], history, start + t, start).seconds;
        };
        assert.deepEqual([40_000, 45_000, 52_500, 65_000].map(seconds), [2, 7, 15, 27]);
        feed(history, fed, 67_500, () => [group('hog', 100)]);
        const named = culpritOf([group('hog', 100)], history, start + 67_500, start);
        assert.deepEqual([named.state, named.reason], ['named', 'cpu'], 'named when the count reaches 30');
        // A run older than the watch (busy through an End) counts from the End and stops at 30.
        const ended = start + 67_500;
        assert.equal(culpritOf([group('hog', 100)], history, ended + 10_000, ended).seconds, 10);
        // Listings 40 s apart (a tab in the background) are too few to name it: the count stays at 30.
        const sparse = new Map();
        for (const t of [0, 40_000]) recordSamples(sparse, [group('hog', 100)], start + t);
        assert.deepEqual(culpritOf([group('hog', 100)], sparse, start + 40_000, start).seconds, 30);
    });

    it('names a program that does not respond or is stopped when nothing is busy, before memory', () => {
        const history = new Map();
        const frozen = group('frozen', 0, { stopped: true });
        const hung = group('hung', 0, { hung: true });
        const big = group('big', 0, { mem: 40 });
        const hog = group('hog', 100);
        feed(history, 0, 5000, () => [frozen, hung, big, hog]);
        const at = start + 5000;
        assert.equal(culpritOf([hog, frozen, big], history, at, start).state, 'watching', 'a busy program comes first');
        const cases = [
            [[big, frozen], 'stopped', 'frozen'],
            [[big, frozen, hung], 'hung', 'hung'],
            // Of two, the same one whichever comes first by figures, so the line holds still.
            [[group('later', 0, { hung: true }), hung], 'hung', 'hung'],
            [[hung, group('later', 0, { hung: true })], 'hung', 'hung'],
            [[big], 'memory', 'big'],
        ];
        for (const [candidates, reason, key] of cases) {
            const found = culpritOf(candidates, history, at, start);
            assert.deepEqual([found.state, found.reason, found.group.key], ['named', reason, key]);
        }
    });

    it('names a program by sustained disk use after CPU', () => {
        const history = new Map();
        const writer = group('writer', 2, { disk: 50 * 2 ** 20 });
        const busy = group('busy', 60);
        feed(history, 0, 32_500, () => [writer, busy]);
        assert.equal(culpritOf([writer, busy], history, start + 32_500, start).reason, 'cpu');
        const found = culpritOf([writer], history, start + 32_500, start);
        assert.deepEqual([found.reason, found.value], ['disk', 50 * 2 ** 20]);
    });
});

describe('after a Close or an End', () => {
    const since = 10_000_000;
    const items = listed(records, facts);
    const chromeGroup = items.filter((item) => [700, 701, 702].includes(item.record.pid));
    const title = ['News - Chrome'];

    it('says ended only after the restart check, and started again with the process that started the copy', () => {
        const watch = startWatch({ action: 'end', title, members: chromeGroup, listed: items, since });
        assert.deepEqual(assess(watch, items, since + 1000), []);
        const without = items.filter((item) => !chromeGroup.includes(item));
        // Another copy that ran all along is no restart.
        const older = listed([proc(1800, 'chrome.exe')], []);
        watch.listed.add(older[0].key);
        assert.deepEqual(assess(watch, [...without, ...older], since + 2000), [], 'gone, but the restart check has not passed');
        const again = listed([...records.filter((r) => ![700, 701, 702].includes(r.pid)), proc(1700, 'chrome.exe', { create_time: since / 1000 + 3 })],
            [...facts, fact(proc(1700, 'chrome.exe', { create_time: since / 1000 + 3 }), services)]);
        const [event] = assess(watch, again, since + 3000);
        assert.equal(event.kind, 'started-again');
        assert.equal(event.starter.record.name, 'services.exe');
        assert.equal(flat(watchMessage(watch, event, 'immediate')), 'News - Chrome started again by services.exe (PID 600): a new process of the same program, PID 1700.');
        assert.equal(watch.done, true);

        const clean = startWatch({ action: 'end', title, members: chromeGroup, listed: items, since });
        assert.deepEqual(assess(clean, without, since + 1000), []);
        assert.deepEqual(assess(clean, without, since + 1000 + RESTART_CHECK_MS - 1), [], 'two listings, but not 3 s');
        assert.deepEqual(assess(clean, without, since + 1000 + RESTART_CHECK_MS).map((e) => e.kind), ['closed']);
        assert.equal(flat(watchMessage(clean, { kind: 'closed' }, 'immediate')), 'News - Chrome has ended: all 3 of its processes are gone.');
    });

    it('says still open after the watch, not responding when hung, in the system\'s own words; a restart that never comes says so', () => {
        const note = items.filter((item) => item.record.pid === 800);
        const close = startWatch({ action: 'close', title: ['Untitled - Notepad'], members: note, listed: items, since });
        assert.deepEqual(assess(close, items, since + WATCH_MS - 1), []);
        const [event] = assess(close, items, since + WATCH_MS);
        assert.deepEqual([event.kind, event.hung], ['still-open', true]);
        assert.match(flat(watchMessage(close, event, 'immediate')), /not responding, so it cannot answer the request to close\. End stops it at once, without saving\.$/);
        const end = startWatch({ action: 'end', title: ['tool.exe (PID 900)'], members: [items.find((i) => i.record.pid === 900)], listed: items, since });
        const [still] = assess(end, items, since + WATCH_MS);
        assert.match(flat(watchMessage(end, still, 'request')), /still running after 15 seconds\. It may be asking to save its work/);
        assert.match(flat(watchMessage(end, still, 'immediate')), /asked to stop it at once/);
        const shell = startWatch({ action: 'restart', title: ['explorer.exe (PID 900)'], members: [items.find((i) => i.record.pid === 900)], listed: items, since });
        const rest = items.filter((i) => i.record.pid !== 900);
        assert.deepEqual(assess(shell, rest, since + 5000), [], 'a restart says nothing of the end');
        assert.deepEqual(assess(shell, rest, since + WATCH_MS).map((e) => e.kind), ['not-restarted']);
    });
});
