// The process table's columns, in order: each one's heading, cell, contents and sort, so that a
// column is added or changed here alone (the widths live in app.css under col-<key>).
import { el, svg, setText } from './dom.js';
import { badge, levelOf } from './risk.js';
import { confidenceText, percentText, startedFullText, startedText, textOf } from './format.js';
import { isIdle, isSelf, offersEnd } from './kinds.js';

const CONFIDENCE_RANK = { high: 0, medium: 1, low: 2 };

function numberOf(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : -Infinity;
}

function chevron() {
    const icon = svg('svg', { class: 'chevron', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    icon.append(svg('path', { d: 'M6 3.5L10.5 8 6 12.5' }));
    return icon;
}

function plain(read) {
    return (cell, record) => setText(cell, read(record));
}

// key: the column's one name (data-column, c-<key>, col-<key>). sort.first: the direction of a
// first click; text columns read A to Z, figures and risk start with what matters most.
// create(cell) builds what a cell holds once; fill(cell, record, parts, item) brings it up to date.
export const COLUMNS = [
    {
        key: 'name',
        title: 'Name',
        sort: { first: 'asc', text: (r) => textOf(r.name) },
        create(cell) {
            const toggle = el('button', 'disclose');
            toggle.type = 'button';
            toggle.tabIndex = -1;
            toggle.append(chevron());
            const name = el('span', 'name-text');
            const tag = el('span', 'self-tag', 'This program');
            tag.title = 'Corvane itself, the program showing this page';
            cell.append(toggle, name, tag);
            return { toggle, name, tag };
        },
        fill(cell, record, parts) {
            const executable = textOf(record.executable);
            setText(parts.name, textOf(record.name, 'unknown'));
            parts.tag.hidden = !isSelf(record);
            cell.title = executable === '' ? 'Program file not available' : executable;
        },
    },
    {
        key: 'pid',
        title: 'PID',
        numeric: true,
        sort: { first: 'asc', number: (r) => numberOf(r.pid) },
        fill: plain((r) => textOf(r.pid)),
    },
    {
        key: 'owner',
        title: 'Owner',
        sort: { first: 'asc', text: (r) => textOf(r.username) },
        fill(cell, record) {
            setText(cell, textOf(record.username, '—'));
            cell.title = textOf(record.username, 'Owner not available');
        },
    },
    {
        key: 'started',
        title: 'Started',
        sort: { first: 'desc', number: (r) => numberOf(r.create_time) },
        fill(cell, record) {
            setText(cell, startedText(record.create_time));
            cell.title = startedFullText(record.create_time);
        },
    },
    {
        key: 'cpu',
        title: 'CPU',
        unit: '% of one CPU',
        numeric: true,
        // Idle time is no program's use, so it never sorts as the busiest.
        sort: { first: 'desc', number: (r) => (isIdle(r) ? -Infinity : numberOf(r.cpu)) },
        fill(cell, record) {
            const idle = isIdle(record);
            setText(cell, idle ? `idle ${percentText(record.cpu)}` : percentText(record.cpu));
            cell.title = idle ? 'Time the processors spent idle, summed over all of them: no program uses it' : '';
        },
    },
    {
        key: 'mem',
        title: 'Memory',
        numeric: true,
        sort: { first: 'desc', number: (r) => numberOf(r.mem) },
        fill: plain((r) => percentText(r.mem)),
    },
    {
        key: 'risk',
        title: 'Risk',
        sort: { first: 'asc', number: (r) => levelOf(r.risk_level).rank },
        fill(cell, record, parts) {
            if (parts.level === record.risk_level) return;
            parts.level = record.risk_level;
            cell.replaceChildren(badge(record.risk_level));
        },
        create: () => ({ level: undefined }),
    },
    {
        key: 'confidence',
        title: 'Confidence',
        sort: { first: 'asc', number: (r) => CONFIDENCE_RANK[r.confidence] ?? 3 },
        fill: plain((r) => confidenceText(r.confidence)),
    },
    {
        key: 'advice',
        title: 'Advice',
        sort: { first: 'asc', text: (r) => textOf(r.risk_msg) },
        create(cell) {
            const advice = el('span', 'advice-text');
            cell.append(advice);
            return { advice };
        },
        fill(cell, record, parts) {
            setText(parts.advice, textOf(record.risk_msg));
            cell.title = textOf(record.risk_msg);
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
            cell.append(end, gone);
            return { end, gone };
        },
        // item.gone: the process ended while updates were paused.
        fill(cell, record, parts, item) {
            const gone = item?.gone === true;
            parts.end.hidden = gone || !offersEnd(record);
            parts.gone.hidden = !gone;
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
