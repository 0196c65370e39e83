// Turning a listing and its facts into items: identity keys, what kind of process each is, its
// figures, its parent; and what the process table shows of them: search, risk filter, sort.
import { columnOf } from './columns.js';
import { textOf } from './format.js';

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const KINDS = new Set(['idle', 'system', 'kernel', 'shell', 'program']);
// The ids the service never ends, whatever runs under them (docs/api.md): Windows' idle time (0)
// and System (4), Linux's first process (1), which ends the whole system or container with it.
// Windows gives no process id 1 and Linux none 0, so one set serves both.
const PROTECTED_IDS = new Set([0, 1, 4]);

// A process is an id together with its start time, so a reused pid is a different row.
export function recordKey(record) {
    return `${record.pid}@${record.create_time}`;
}

// Facts by process identity; a fact for an earlier process under the same pid is no fact of this one.
export function factsByKey(facts) {
    const map = new Map();
    if (!Array.isArray(facts)) return map;
    for (const fact of facts) {
        if (fact && typeof fact === 'object') map.set(recordKey(fact), fact);
    }
    return map;
}

function haystackOf(record) {
    return [record.name, record.pid, record.username, record.executable]
        .map((part) => textOf(part).toLowerCase())
        .join('\n');
}

const numberOrNull = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const numberOr0 = (value) => numberOrNull(value) ?? 0;

// What the service says a process is; a service without kinds makes every process a program,
// and the critical verdict alone tells the system's own.
function kindOf(fact) {
    return KINDS.has(fact?.kind) ? fact.kind : 'program';
}

function windowsOf(fact) {
    return Array.isArray(fact?.windows) ? fact.windows.filter((w) => w && typeof w === 'object') : [];
}

// records: GET /processes; facts: factsByKey of GET /process-facts; previous: the items of the
// listing before, by key, whose ids and search texts are kept; selfPid: GET /about's pid.
// Items keep the record object untouched: its pid, name and create_time are sent back as is.
// The search text is reused while the texts stay the same (a program that replaces itself keeps
// its pid and start time but not its name). Idle time goes last: the service sorts it among the
// busiest, but no program uses it.
export function itemsOf(records, facts = new Map(), { previous = new Map(), selfPid = null, newId = () => 0 } = {}) {
    const items = [];
    const idle = [];
    const seen = new Set();
    for (const record of records) {
        if (!record || typeof record !== 'object') continue;
        const key = recordKey(record);
        if (seen.has(key)) continue;
        seen.add(key);
        const fact = facts.get(key);
        const old = previous.get(key);
        const same = old && old.record.name === record.name && old.record.username === record.username &&
            old.record.executable === record.executable;
        const windows = windowsOf(fact);
        const kind = kindOf(fact);
        const item = {
            id: old?.id ?? newId(),
            key,
            record,
            kind,
            self: selfPid !== null && record.pid === selfPid,
            protected: PROTECTED_IDS.has(record.pid),
            haystack: same ? old.haystack : haystackOf(record),
            program: textOf(record.executable).toLowerCase(),
            parentPid: numberOrNull(fact?.parent_pid),
            parent: null,
            windows,
            hung: windows.some((w) => w.hung === true),
            description: textOf(fact?.description),
            company: textOf(fact?.company),
            services: Array.isArray(fact?.services) ? fact.services.filter((s) => s && typeof s === 'object') : [],
            cpu: numberOr0(record.cpu),
            mem: numberOr0(record.mem),
            bytes: numberOrNull(fact?.memory_bytes),
            priv: numberOrNull(fact?.private_bytes),
            read: numberOrNull(fact?.disk_read),
            write: numberOrNull(fact?.disk_write),
            growing: fact?.memory_growing === true,
            stopped: fact?.stopped === true,
            order: 0,
        };
        (kind === 'idle' ? idle : items).push(item);
    }
    items.push(...idle);
    const byPid = new Map(items.map((item) => [item.record.pid, item]));
    items.forEach((item, i) => {
        item.order = i;
        // The service names a parent only when it started before the child, so a listed parent
        // is never a newer process under a freed id; idle time is no one's parent.
        const parent = item.parentPid === null || item.parentPid === item.record.pid ? null : byPid.get(item.parentPid);
        item.parent = parent && parent.kind !== 'idle' ? parent : null;
    });
    return items;
}

export function diskOf(item) {
    return item.read === null && item.write === null ? null : (item.read ?? 0) + (item.write ?? 0);
}

// The page offers no End for idle time, kernel threads or Corvane itself; the service refuses
// what else it must.
export function offersEnd(item) {
    return item.kind !== 'idle' && item.kind !== 'kernel' && !item.self && !item.protected;
}

export function isSystem(item) {
    return item.kind === 'system' || item.kind === 'kernel' || item.kind === 'idle' || item.record.critical === true;
}

function comparatorOf(sort) {
    const column = columnOf(sort.column).sort;
    const sign = sort.direction === 'asc' ? 1 : -1;
    if (column.number) {
        return (a, b) => sign * (column.number(a) - column.number(b)) || a.order - b.order;
    }
    return (a, b) => sign * collator.compare(column.text(a), column.text(b)) || a.order - b.order;
}

// The items that match the search and the risk filter, sorted; sort null is the service's own
// order, busiest first.
export function viewOf(items, { query, risk, sort }) {
    const needle = query.trim().toLowerCase();
    const shown = items.filter((item) =>
        (risk === 'all' || item.record.risk_level === risk) &&
        (needle === '' || item.haystack.includes(needle)));
    if (sort && columnOf(sort.column)?.sort) shown.sort(comparatorOf(sort));
    return shown;
}

// The order of the list before, kept while the user points at it or has a row focused: rows
// already shown keep their places, new ones come last, gone ones leave.
export function heldOrder(list, before) {
    if (!before) return list;
    const place = (entry) => before.get(entry.key) ?? Infinity;
    return list.map((entry, i) => ({ entry, i })).sort((a, b) => place(a.entry) - place(b.entry) || a.i - b.i)
        .map(({ entry }) => entry);
}

export function orderOf(list) {
    return new Map(list.map((entry, i) => [entry.key, i]));
}

export function levelCounts(items) {
    const counts = { 'CRITICAL': 0, 'CAUTION': 0, 'GENERALLY SAFE': 0 };
    for (const item of items) {
        if (item.record.risk_level in counts) counts[item.record.risk_level] += 1;
    }
    return counts;
}
