// Turning a listing into what the table shows: identity keys, search, risk filter and sort.
import { columnOf } from './columns.js';
import { textOf } from './format.js';
import { isIdle } from './kinds.js';

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// A process is an id together with its start time, so a reused pid is a different row.
export function recordKey(record) {
    return `${record.pid}@${record.create_time}`;
}

function haystackOf(record) {
    return [record.name, record.pid, record.username, record.executable]
        .map((part) => textOf(part).toLowerCase())
        .join('\n');
}

// Items keep the record object untouched: its pid, name and create_time are sent back as is.
// The search text of a process seen in the previous listing is reused while its texts stay the
// same (a program that replaces itself keeps its pid and start time but not its name).
// Idle time goes last: the service sorts it among the busiest, but no program uses it.
export function itemsOf(records, previous = new Map()) {
    const items = [];
    const seen = new Set();
    const ordered = [...records.filter((r) => !r || !isIdle(r)), ...records.filter((r) => r && isIdle(r))];
    for (const record of ordered) {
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
    const column = columnOf(sort.column).sort;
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
    if (sort && columnOf(sort.column)?.sort) shown.sort(comparatorOf(sort));
    return shown;
}

export function levelCounts(items) {
    const counts = { 'CRITICAL': 0, 'CAUTION': 0, 'GENERALLY SAFE': 0 };
    for (const item of items) {
        if (item.record.risk_level in counts) counts[item.record.risk_level] += 1;
    }
    return counts;
}
