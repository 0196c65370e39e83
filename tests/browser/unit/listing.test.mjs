// The listing view and the stored settings, without a browser.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { COLUMNS, columnOf } from '../../../frontend/assets/js/columns.js';
import { factsByKey, heldOrder, itemsOf, orderOf, recordKey, viewOf } from '../../../frontend/assets/js/listing.js';
import { parseSettings, DEFAULTS } from '../../../frontend/assets/js/settings.js';

const record = (pid, extra = {}) => ({
    pid, name: `p${pid}.exe`, executable: `C:\\Apps\\p${pid}.exe`, username: 'PC\\alex',
    create_time: 1_797_000_000 + pid, cpu: 0, mem: 0, risk_level: 'CAUTION', ...extra,
});
const pids = (view) => view.map((item) => item.record.pid);
const ALL = { query: '', risk: 'all', sort: null };

describe('the listing view', () => {
    it('keeps the service order, puts idle time last and drops repeated identities', () => {
        const idle = record(0, { name: 'System Idle Process', cpu: 1500 });
        const records = [idle, record(7, { cpu: 30 }), record(3, { cpu: 2 }), record(7, { cpu: 30 })];
        const facts = factsByKey([{ pid: 0, create_time: idle.create_time, kind: 'idle' }]);
        assert.deepEqual(pids(viewOf(itemsOf(records, facts), ALL)), [7, 3, 0]);
        const byCpu = viewOf(itemsOf(records, facts), { ...ALL, sort: { column: 'cpu', direction: 'desc' } });
        assert.deepEqual(pids(byCpu), [7, 3, 0], 'idle time sorted as the busiest');
    });

    it('holds the order of the rows shown while the list is in use: new rows last, gone rows out', () => {
        const before = orderOf(itemsOf([record(1), record(2), record(3)]));
        const now = itemsOf([record(3, { cpu: 90 }), record(4, { cpu: 50 }), record(1)]);
        assert.deepEqual(pids(heldOrder(now, before)), [1, 3, 4]);
        assert.deepEqual(pids(heldOrder(now, null)), [3, 4, 1]);
    });

    it('searches name, pid, owner and program file, filters by risk and sorts by every sortable column', () => {
        const listed = [
            record(1, { name: 'beta.exe', username: 'NT AUTHORITY\\SYSTEM', risk_level: 'CRITICAL', confidence: 'high', create_time: 30, mem: 1 }),
            record(2, { name: 'Alpha.exe', executable: 'D:\\Tools\\alpha.exe', risk_level: 'GENERALLY SAFE', confidence: 'medium', create_time: 10, mem: 3 }),
            record(10, { name: 'alpha10.exe', confidence: 'low', create_time: 20, mem: 2 }),
        ];
        // Disk use where it is read; a process without the figure sorts after one that reads nothing.
        const disk = [[1, 0], [10, 5000]].map(([pid, rate]) => ({ pid, create_time: listed.find((r) => r.pid === pid).create_time, disk_read: rate, disk_write: 0 }));
        const items = itemsOf(listed, factsByKey(disk));
        const cases = [
            [{ query: 'ALPHA' }, [2, 10]],
            [{ query: 'd:\\tools' }, [2]],
            [{ query: 'system' }, [1]],
            [{ query: '10' }, [10]],
            [{ risk: 'CRITICAL' }, [1]],
            [{ sort: { column: 'name', direction: 'asc' } }, [2, 10, 1]],
            [{ sort: { column: 'pid', direction: 'desc' } }, [10, 2, 1]],
            [{ sort: { column: 'started', direction: 'desc' } }, [1, 10, 2]],
            [{ sort: { column: 'mem', direction: 'desc' } }, [2, 10, 1]],
            [{ sort: { column: 'disk', direction: 'desc' } }, [10, 1, 2]],
            [{ sort: { column: 'risk', direction: 'asc' } }, [1, 10, 2]],
            [{ sort: { column: 'confidence', direction: 'asc' } }, [1, 2, 10]],
            [{ sort: { column: 'owner', direction: 'asc' } }, [1, 2, 10]],
            [{ sort: { column: 'gone-column', direction: 'asc' } }, [1, 2, 10]],
        ];
        for (const [change, expected] of cases) assert.deepEqual(pids(viewOf(items, { ...ALL, ...change })), expected, JSON.stringify(change));
    });

    it('keeps each record as the service sent it, and a reused pid is another key', () => {
        const first = record(5);
        const [item] = itemsOf([first]);
        assert.equal(item.record, first);
        assert.notEqual(recordKey(first), recordKey({ ...first, create_time: first.create_time + 60 }));
    });

    it('names each column once, with a sort for all but the actions', () => {
        const keys = COLUMNS.map((column) => column.key);
        assert.equal(new Set(keys).size, keys.length);
        assert.deepEqual(COLUMNS.filter((column) => !column.sort).map((column) => column.key), ['action']);
        assert.equal(columnOf('cpu').unit, '% of one core');
    });
});

describe('stored settings', () => {
    it('reads back what the page wrote and falls back on anything else', () => {
        const written = { view: 'processes', sort: { column: 'name', direction: 'desc' }, appsSort: { column: 'mem', direction: 'asc' }, query: 'chrome', risk: 'CAUTION', paused: true, folded: { background: false, system: true } };
        assert.deepEqual(parseSettings(JSON.stringify(written)), written);
        for (const text of ['', 'null', '[]', '{"view":"tree","sort":{"column":"action","direction":"asc"},"appsSort":{"column":"pid","direction":"asc"},"risk":"x","paused":"yes","query":7}', '{']) {
            assert.deepEqual(parseSettings(text), { ...DEFAULTS, folded: { ...DEFAULTS.folded } }, text);
        }
    });
});
