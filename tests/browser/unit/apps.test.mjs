// Applications from processes and their facts, the CPU history, and what the watch after a Close
// or an End says, without a browser.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { factsByKey, groupsOf, sectionsOf } from '../../../frontend/assets/js/apps.js';
import { culpritOf, recordSamples, sustainedCpu } from '../../../frontend/assets/js/history.js';
import { itemsOf } from '../../../frontend/assets/js/listing.js';
import { assess, startWatch, watchMessage, WATCH_MS } from '../../../frontend/assets/js/watch.js';

const CAUTION = { risk_level: 'CAUTION', risk_msg: 'Not identified with enough confidence. Research it before stopping it.', critical: false };
function proc(pid, name, extra = {}) {
    return { pid, name, executable: `C:\\Apps\\${name}`, username: 'PC\\alex', create_time: 1000 + pid, cpu: 1, mem: 1, ...CAUTION, ...extra };
}
function fact(record, parent, extra = {}) {
    return { pid: record.pid, create_time: record.create_time, parent_pid: parent?.pid ?? null, windows: [], description: '', company: '', ...extra };
}

// services.exe starts chrome (a window) with two helpers below it, notepad is hung, a tool runs
// under its own copy and a System32 program and a critical one are Windows' own.
const services = proc(600, 'services.exe', { executable: 'C:\\Windows\\System32\\services.exe', risk_msg: 'Runs from Windows System32. Verify its purpose before stopping it.' });
const chrome = proc(700, 'chrome.exe', { cpu: 20 });
const renderer = proc(701, 'chrome.exe', { cpu: 30 });
const gpu = proc(702, 'crashpad.exe', { cpu: 5 });
const notepad = proc(800, 'notepad.exe', { mem: 9 });
const tool = proc(900, 'tool.exe');
const toolChild = proc(901, 'tool.exe');
const csrss = proc(4000, 'csrss.exe', { risk_level: 'CRITICAL', critical: true });
const idle = proc(0, 'System Idle Process', { cpu: 1500, create_time: 0 });
const records = [idle, services, chrome, renderer, gpu, notepad, tool, toolChild, csrss];
const facts = factsByKey([
    fact(services, null),
    fact(chrome, services, { windows: [{ title: '', hung: false }, { title: 'News - Chrome', hung: false }], description: 'Google Chrome', company: 'Google LLC' }),
    fact(renderer, chrome),
    fact(gpu, renderer),
    fact(notepad, null, { windows: [{ title: 'Untitled - Notepad', hung: true }] }),
    fact(tool, services),
    fact(toolChild, tool),
    // A fact for an earlier process under pid 4000 is none of csrss's.
    { ...fact(csrss, services), create_time: 1 },
]);

const shape = (groups) => Object.fromEntries(groups.map((g) => [g.title, { section: g.section, members: g.members.map((m) => m.record.pid) }]));

describe('applications', () => {
    it('gathers a window owner with its descendants and a program with its own copies', () => {
        const groups = groupsOf(itemsOf(records), facts, 'windows');
        assert.deepEqual(shape(groups), {
            'News - Chrome': { section: 'apps', members: [700, 701, 702] },
            'Untitled - Notepad': { section: 'apps', members: [800] },
            'tool.exe': { section: 'background', members: [900, 901] },
            'services.exe': { section: 'system', members: [600] },
            'csrss.exe': { section: 'system', members: [4000] },
            'System Idle Process': { section: 'system', members: [0] },
        });
        const byTitle = Object.fromEntries(groups.map((g) => [g.title, g]));
        assert.equal(byTitle['News - Chrome'].cpu, 55);
        assert.equal(byTitle['News - Chrome'].company, 'Google LLC');
        assert.equal(byTitle['Untitled - Notepad'].hung, true);
        assert.equal(byTitle['News - Chrome'].hung, false);
        assert.equal(groups.at(-1).title, 'System Idle Process', 'idle time is not the busiest');
        assert.deepEqual(sectionsOf(groups, 'windows').map((s) => [s.title, s.groups.length]),
            [['Apps', 2], ['Background processes', 1], ['Windows processes', 3]]);
    });

    it('on Linux groups programs by process tree alone, and without facts each process stands alone', () => {
        const linux = groupsOf(itemsOf([tool, toolChild, chrome, renderer]), factsByKey([fact(toolChild, tool), fact(renderer, chrome)]), 'linux');
        assert.deepEqual(shape(linux), {
            'chrome.exe': { section: 'apps', members: [700, 701] },
            'tool.exe': { section: 'apps', members: [900, 901] },
        });
        assert.equal(groupsOf(itemsOf([tool, toolChild]), new Map(), 'linux').length, 2);
    });
});

describe('the CPU history', () => {
    it('names sustained CPU of half a CPU over 30 s first, else the largest memory share', () => {
        const history = new Map();
        const busy = { key: 'busy', cpu: 80, mem: 1 };
        const big = { key: 'big', cpu: 10, mem: 30 };
        const start = 100_000;
        for (let t = 0; t <= 25_000; t += 2500) recordSamples(history, [busy, big], start + t);
        assert.equal(sustainedCpu(history.get('busy'), start + 25_000), null, 'less than 30 s seen');
        assert.equal(culpritOf([busy, big], history, start + 25_000).group, big);
        for (let t = 27_500; t <= 35_000; t += 2500) recordSamples(history, [busy, big], start + t);
        assert.deepEqual(culpritOf([busy, big], history, start + 35_000), { group: busy, reason: 'cpu', value: 80 });
        // One dip below half a CPU inside the last 30 s is not sustained.
        recordSamples(history, [{ ...busy, cpu: 20 }, big], start + 37_500);
        assert.equal(culpritOf([busy, big], history, start + 37_500).reason, 'memory');
        recordSamples(history, [big], start + 40_000);
        assert.equal(history.has('busy'), false);
        for (let t = 42_500; t <= 110_000; t += 2500) recordSamples(history, [big], start + t);
        assert.ok(history.get('big')[0].at > start + 110_000 - 60_000, 'samples older than a minute kept');
    });
});

describe('after a Close or an End', () => {
    const since = 10_000_000;
    const items = itemsOf(records);
    const chromeGroup = items.filter((item) => [700, 701, 702].includes(item.record.pid));

    it('says closed, then started again by the process that started the new copy', () => {
        const watch = startWatch({ action: 'end', title: 'News - Chrome', members: chromeGroup, listed: items, since });
        assert.deepEqual(assess(watch, items, facts, since + 1000), []);
        const without = items.filter((item) => !chromeGroup.includes(item));
        // Another copy that ran all along is no restart.
        const older = itemsOf([proc(1800, 'chrome.exe')]);
        watch.listed.add(older[0].key);
        assert.deepEqual(assess(watch, [...without, ...older], facts, since + 2000).map((e) => e.kind), ['closed']);
        assert.equal(watchMessage(watch, { kind: 'closed' }, 'immediate'), 'News - Chrome has ended: all 3 of its processes are gone.');
        const again = proc(1700, 'chrome.exe', { create_time: since / 1000 + 3 });
        assert.deepEqual(assess(watch, [...without, ...itemsOf([again])], facts, since + 3000), [], 'named before its facts came');
        const events = assess(watch, [...without, ...itemsOf([again])], factsByKey([fact(again, services)]), since + 4000);
        assert.equal(events[0].by, 'services.exe');
        assert.match(watchMessage(watch, events[0], 'immediate'), /^News - Chrome started again by services\.exe \(.*PID 1700\)\.$/);
        assert.equal(watch.done, true);
    });

    it('says still open after the watch, not responding when hung, in the system\'s own words', () => {
        const note = items.filter((item) => item.record.pid === 800);
        const close = startWatch({ action: 'close', title: 'Untitled - Notepad', members: note, listed: items, since });
        assert.deepEqual(assess(close, items, facts, since + WATCH_MS - 1), []);
        const [event] = assess(close, items, facts, since + WATCH_MS);
        assert.deepEqual([event.kind, event.hung], ['still-open', true]);
        assert.match(watchMessage(close, event, 'immediate'), /not responding, so it cannot answer the request to close\. End stops it at once, without saving\.$/);
        const end = startWatch({ action: 'end', title: 'tool.exe (PID 900)', members: [items.find((i) => i.record.pid === 900)], listed: items, since });
        const [still] = assess(end, items, facts, since + WATCH_MS);
        assert.match(watchMessage(end, still, 'request'), /still running after 15 seconds\. It may be asking to save its work/);
        assert.match(watchMessage(end, still, 'immediate'), /asked to stop it at once/);
    });
});
