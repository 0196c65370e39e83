// Turning a listing into what the table shows: identity keys, search, risk filter and sort.
import { levelOf } from './risk.js';
import { textOf } from './format.js';

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const CONFIDENCE_RANK = { high: 0, medium: 1, low: 2 };

// A process is an id together with its start time, so a reused pid is a different row.
export function recordKey(record) {
    return `${record.pid}@${record.create_time}`;
}

function numberOf(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : -Infinity;
}

// first: the direction of a first click; text columns read A to Z, figures and risk start
// with what matters most.
export const COLUMNS = {
    name: { first: 'asc', text: (r) => textOf(r.name) },
    pid: { first: 'asc', number: (r) => numberOf(r.pid) },
    username: { first: 'asc', text: (r) => textOf(r.username) },
    create_time: { first: 'desc', number: (r) => numberOf(r.create_time) },
    cpu: { first: 'desc', number: (r) => numberOf(r.cpu) },
    mem: { first: 'desc', number: (r) => numberOf(r.mem) },
    risk_level: { first: 'asc', number: (r) => levelOf(r.risk_level).rank },
    confidence: { first: 'asc', number: (r) => CONFIDENCE_RANK[r.confidence] ?? 3 },
    risk_msg: { first: 'asc', text: (r) => textOf(r.risk_msg) },
};

function haystackOf(record) {
    return [record.name, record.pid, record.username, record.executable]
        .map((part) => textOf(part).toLowerCase())
        .join('\n');
}

// Items keep the record object untouched: its pid, name and create_time are sent back as is.
// The search text of a process seen in the previous listing is reused while its texts stay the
// same (a program that replaces itself keeps its pid and start time but not its name).
export function itemsOf(records, previous = new Map()) {
    const items = [];
    const seen = new Set();
    for (const record of records) {
        if (!record || typeof record !== 'object') continue;
        const key = recordKey(record);
        if (seen.has(key)) continue;
        seen.add(key);
        const old = previous.get(key)?.record;
        const same = old && old.name === record.name && old.username === record.username &&
            old.executable === record.executable;
        const haystack = same ? previous.get(key).haystack : haystackOf(record);
        items.push({ key, record, order: items.length, haystack });
    }
    return items;
}

function comparatorOf(sort) {
    const column = COLUMNS[sort.column];
    const sign = sort.direction === 'asc' ? 1 : -1;
    if (column.number) {
        return (a, b) => sign * (column.number(a.record) - column.number(b.record)) || a.order - b.order;
    }
    return (a, b) => sign * collator.compare(column.text(a.record), column.text(b.record)) || a.order - b.order;
}

// sort null is the service's own order, busiest first.
export function viewOf(items, { query, risk, sort }) {
    const needle = query.trim().toLowerCase();
    const shown = items.filter((item) =>
        (risk === 'all' || item.record.risk_level === risk) &&
        (needle === '' || item.haystack.includes(needle)));
    if (sort) shown.sort(comparatorOf(sort));
    return shown;
}

export function levelCounts(items) {
    const counts = { 'CRITICAL': 0, 'CAUTION': 0, 'GENERALLY SAFE': 0 };
    for (const item of items) {
        if (item.record.risk_level in counts) counts[item.record.risk_level] += 1;
    }
    return counts;
}
