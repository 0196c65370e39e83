// The page's model as the main thread sees it: each listing's changes, patched into the page's
// store, give the same items as the listing itself; views, held orders and watches go through
// the same messages the worker sends.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { createEngine } from '../../../frontend/assets/js/engine.js';
import { createStore } from '../../../frontend/assets/js/store.js';

const bytes = (value) => new TextEncoder().encode(JSON.stringify(value)).buffer;
function proc(pid, extra = {}) {
    return { pid, name: `p${pid}`, executable: `/usr/bin/p${pid}`, username: 'alex', create_time: 1000 + pid, cpu: 0, mem: 1,
        risk_level: 'CAUTION', risk_msg: 'Research it.', critical: false, confidence: 'low', ...extra };
}
const fact = (record, extra = {}) => ({ pid: record.pid, create_time: record.create_time, parent_pid: null, windows: [], kind: 'program', ...extra });

function harness() {
    const sent = [];
    const engine = createEngine((message) => sent.push(structuredClone(message)));
    const store = createStore();
    let now = 1_000_000;
    return {
        sent,
        store,
        send: (message) => engine.handle(message),
        refresh(records, facts, commit = true) {
            now += 2500;
            engine.handle({ type: 'refresh', seq: now, listing: bytes(records), facts: facts ? bytes(facts) : null, now, commit });
            const answer = sent.at(-1);
            if (answer.type === 'listing') store.apply(answer);
            return answer;
        },
    };
}

const shownPids = (h, answer) => h.store.itemsOf(answer.view.table).map((item) => item.record.pid);

describe('the page\'s model', () => {
    it('sends each item once while its texts stay, its figures every time, and the ids of those that left', () => {
        const h = harness();
        h.send({ type: 'about', about: { os: 'linux', pid: 2 } });
        h.send({ type: 'params', params: { view: 'processes' } });
        const a = proc(1, { cpu: 5 });
        const b = proc(2);
        const first = h.refresh([a, b], [fact(a, { memory_bytes: 5e6, disk_read: null, disk_write: null }), fact(b, { parent_pid: 1 })]);
        assert.equal(first.upserts.length, 2);
        const second = h.refresh([{ ...a, cpu: 70 }, b, proc(3)], [fact(a, { memory_bytes: 6e6, memory_growing: true }), fact(b, { parent_pid: 1 })]);
        assert.deepEqual(second.upserts.map((u) => u.record.pid), [3], 'figures alone send no item again');
        const one = h.store.byKey('1@1001');
        assert.deepEqual([one.cpu, one.bytes, one.read, one.growing], [70, 6e6, null, true]);
        assert.equal(h.store.byKey('2@1002').self, true, 'the page\'s own process by /about pid');
        assert.deepEqual(h.store.childrenOf([one.id]).map((child) => child.record.pid), [2]);
        const renamed = h.refresh([{ ...a, name: 'other' }, proc(3)], []);
        assert.deepEqual(renamed.upserts.map((u) => u.record.name), ['other']);
        assert.equal(renamed.removed.length, 1);
        assert.equal(h.store.byKey('2@1002'), undefined);
        assert.deepEqual(shownPids(h, renamed), [1, 3]);
    });

    it('holds the order while the list is in use and starts afresh on a sort the user asked for', () => {
        const h = harness();
        h.send({ type: 'params', params: { view: 'processes' } });
        h.refresh([proc(1, { cpu: 9 }), proc(2, { cpu: 5 })], []);
        h.send({ type: 'hold', table: true });
        assert.deepEqual(shownPids(h, h.refresh([proc(2, { cpu: 50 }), proc(3, { cpu: 40 }), proc(1)], [])), [1, 2, 3]);
        h.send({ type: 'params', params: { sort: { column: 'pid', direction: 'desc' } }, resort: true });
        assert.deepEqual(h.store.itemsOf(h.sent.at(-1).view.table).map((item) => item.record.pid), [3, 2, 1]);
        h.send({ type: 'hold', table: false });
        h.send({ type: 'params', params: { sort: null } });
        assert.deepEqual(shownPids(h, h.refresh([proc(2, { cpu: 50 }), proc(3, { cpu: 40 }), proc(1)], [])), [2, 3, 1]);
    });

    it('while paused names the processes that ended and keeps the rest as shown; a watch reports through the same answers', () => {
        const h = harness();
        const a = proc(1);
        const b = proc(2);
        h.refresh([a, b], []);
        h.send({ type: 'watch', watch: { id: 7, action: 'end', title: ['p1'], keys: ['1@1001'], since: 1_002_500 } });
        const paused = h.refresh([b], [], false);
        assert.equal(paused.type, 'gone');
        assert.deepEqual(paused.ids, [h.store.byKey('1@1001').id]);
        assert.deepEqual(paused.watching, [7]);
        h.refresh([b], [], false);
        const checked = h.refresh([b], [], false);
        assert.deepEqual(checked.events.map((e) => [e.watchId, e.kind]), [[7, 'closed']]);
        assert.equal(h.store.byKey('1@1001').record.pid, 1, 'a paused listing changes nothing shown');
    });

    it('answers a listing that is no list as such', () => {
        const h = harness();
        h.send({ type: 'refresh', seq: 1, listing: bytes({ ok: false }), facts: null, now: 1, commit: true });
        assert.deepEqual(h.sent.at(-1), { type: 'invalid', seq: 1 });
    });
});
