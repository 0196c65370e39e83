// The process table's columns, in order: each one's heading, cell, contents and sort, so that a
// column is added or changed here alone (the widths live in app.css under col-<key>).
import { el, foreignEl, setAttr, setForeign, setHidden, setLabel, setText, svg } from './dom.js';
import { badge, levelOf } from './risk.js';
import { bytesText, confidenceText, memoryTitle, percentText, rateText, startedFullText, startedText, textOf } from './format.js';
import { diskOf, offersEnd } from './listing.js';
import { foreign } from './text.js';

const CONFIDENCE_RANK = { high: 0, medium: 1, low: 2 };

function numberOf(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : -Infinity;
}

export function chevron() {
    const icon = svg('svg', { class: 'chevron', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    icon.append(svg('path', { d: 'M6 3.5L10.5 8 6 12.5' }));
    return icon;
}

function plain(read) {
    return (cell, item) => setText(cell, read(item));
}

// A figure that changes with every listing sits in a box of its own fixed size, so writing it
// makes the browser lay out that box alone rather than the whole table.
function figure(name) {
    return (cell) => {
        const box = el('span', 'figure');
        cell.append(box);
        return { [name]: box };
    };
}

// Why a process under a protected id offers no End, where its row says "Protected" and when the
// user asks to end it anyway.
export const PROTECTED_WHY = 'Corvane never ends this process: the system itself runs under this id, and ending it would stop everything with it.';

// The tags beside a name: a stopped process, and Corvane itself.
export function statusTags() {
    const stopped = el('span', 'state-tag', 'Stopped');
    stopped.title = 'Stopped by a signal: it runs no code until it is continued';
    const self = el('span', 'self-tag', 'This program');
    self.title = 'Corvane itself, the program showing this page';
    return { stopped, self };
}

// key: the column's one name (data-column, c-<key>, col-<key>). sort.first: the direction of a
// first click; text columns read A to Z, figures and risk start with what matters most;
// sort.live: the figure changes from one listing to the next, so the order may too.
// create(cell) builds what a cell holds once; fill(cell, item, parts) brings it up to date.
export const COLUMNS = [
    {
        key: 'name',
        title: 'Name',
        sort: { first: 'asc', text: (i) => textOf(i.record.name) },
        create(cell) {
            const toggle = el('button', 'disclose');
            toggle.type = 'button';
            toggle.tabIndex = -1;
            toggle.append(chevron());
            const name = foreignEl('span', 'name-text');
            const tags = statusTags();
            cell.append(toggle, name, tags.stopped, tags.self);
            return { toggle, name, tags };
        },
        fill(cell, item, parts) {
            const executable = textOf(item.record.executable);
            setForeign(parts.name, textOf(item.record.name, 'unknown'));
            setHidden(parts.tags.stopped, !item.stopped);
            setHidden(parts.tags.self, !item.self);
            setLabel(cell, 'title', executable === '' ? 'Program file not available' : foreign(executable));
        },
    },
    {
        key: 'pid',
        title: 'PID',
        numeric: true,
        sort: { first: 'asc', number: (i) => numberOf(i.record.pid) },
        fill: plain((i) => textOf(i.record.pid)),
    },
    {
        key: 'owner',
        title: 'Owner',
        sort: { first: 'asc', text: (i) => textOf(i.record.username) },
        create(cell) {
            const owner = foreignEl('span', 'owner-text');
            cell.append(owner);
            return { owner };
        },
        fill(cell, item, parts) {
            setForeign(parts.owner, textOf(item.record.username, '—'));
            setLabel(cell, 'title', item.record.username ? foreign(item.record.username) : 'Owner not available');
        },
    },
    {
        key: 'started',
        title: 'Started',
        sort: { first: 'desc', number: (i) => numberOf(i.record.create_time) },
        fill(cell, item) {
            setText(cell, startedText(item.record.create_time));
            setAttr(cell, 'title', startedFullText(item.record.create_time));
        },
    },
    {
        key: 'cpu',
        title: 'CPU',
        unit: '% of one core',
        numeric: true,
        // Idle time is no program's use, so it never sorts as the busiest.
        sort: { first: 'desc', live: true, number: (i) => (i.kind === 'idle' ? -Infinity : i.cpu) },
        create: figure('cpuText'),
        fill(cell, item, parts) {
            const idle = item.kind === 'idle';
            setText(parts.cpuText, idle ? `idle ${percentText(item.cpu)}` : percentText(item.cpu));
            setAttr(cell, 'title', idle ? 'Time the processors spent idle, summed over all of them: no program uses it' : '');
        },
    },
    {
        key: 'mem',
        title: 'Memory',
        numeric: true,
        sort: { first: 'desc', live: true, number: (i) => i.bytes ?? i.mem },
        create: figure('memText'),
        fill(cell, item, parts) {
            setText(parts.memText, item.bytes === null ? percentText(item.mem) : bytesText(item.bytes));
            setAttr(cell, 'title', memoryTitle(item));
        },
    },
    {
        key: 'disk',
        title: 'Disk',
        unit: 'read + write',
        numeric: true,
        sort: { first: 'desc', live: true, number: (i) => diskOf(i) ?? -1 },
        create: figure('diskText'),
        fill(cell, item, parts) {
            const disk = diskOf(item);
            setText(parts.diskText, rateText(disk));
            setAttr(cell, 'title', disk === null ? 'Not available: Corvane may not read this process\'s disk use' : '');
        },
    },
    {
        key: 'risk',
        title: 'Risk',
        sort: { first: 'asc', number: (i) => levelOf(i.record.risk_level).rank },
        fill(cell, item, parts) {
            if (parts.level === item.record.risk_level) return;
            parts.level = item.record.risk_level;
            cell.replaceChildren(badge(item.record.risk_level));
        },
        create: () => ({ level: undefined }),
    },
    {
        key: 'confidence',
        title: 'Confidence',
        sort: { first: 'asc', number: (i) => CONFIDENCE_RANK[i.record.confidence] ?? 3 },
        fill: plain((i) => confidenceText(i.record.confidence)),
    },
    {
        key: 'advice',
        title: 'Advice',
        sort: { first: 'asc', text: (i) => textOf(i.record.risk_msg) },
        create(cell) {
            const advice = el('span', 'advice-text');
            cell.append(advice);
            return { advice };
        },
        fill(cell, item, parts) {
            setText(parts.advice, textOf(item.record.risk_msg));
            setAttr(cell, 'title', textOf(item.record.risk_msg));
        },
    },
    {
        key: 'action',
        title: 'Actions',
        hiddenTitle: true,
        sort: null,
        create(cell) {
            const end = el('button', 'end-button', 'End…');
            end.type = 'button';
            end.tabIndex = -1;
            const gone = el('span', 'gone-tag', 'Ended');
            const kept = el('span', 'kept-tag', 'Protected');
            kept.title = PROTECTED_WHY;
            cell.append(end, gone, kept);
            return { end, gone, kept };
        },
        // item.gone: the process ended while updates were paused.
        fill(cell, item, parts) {
            const gone = item.gone === true;
            setHidden(parts.end, gone || !offersEnd(item));
            setHidden(parts.gone, !gone);
            setHidden(parts.kept, gone || !item.protected);
        },
    },
];

export function columnOf(key) {
    return COLUMNS.find((column) => column.key === key) ?? null;
}

// The heading row and the column widths, both from the table above.
export function buildHead(table) {
    const colgroup = el('colgroup');
    const row = el('tr');
    row.setAttribute('aria-rowindex', '1');
    for (const column of COLUMNS) {
        colgroup.append(el('col', `col-${column.key}`));
        const th = el('th', column.numeric ? `c-${column.key} num` : `c-${column.key}`);
        th.scope = 'col';
        if (column.hiddenTitle) {
            th.append(el('span', 'visually-hidden', column.title));
        } else {
            th.dataset.column = column.key;
            const button = el('button', 'sort', column.title);
            button.type = 'button';
            if (column.unit) button.append(el('span', 'unit', column.unit));
            th.append(button);
        }
        row.append(th);
    }
    const head = el('thead');
    head.append(row);
    table.prepend(colgroup, head);
}
