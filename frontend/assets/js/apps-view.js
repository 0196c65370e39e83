// The applications view: one row per application with its CPU over the last minute, in folding
// sections. Rows are keyed by the main process's identity and updated in place, so a refresh
// moves nodes only when the order changed, and focus stays on the same application.
import { el, svg, setText } from './dom.js';
import { commandLineText, folderOf, percentText, processLabel, textOf } from './format.js';
import { sparkPoints } from './history.js';
import { isIdle, isSelf, offersEnd } from './kinds.js';

const SHOWN_AT_FIRST = 100;
const SPARK_W = 90;
const SPARK_H = 24;

function searchLink(group) {
    const file = textOf(group.executable).split(/[\\/]/).pop() || group.name;
    const words = [file, group.description, group.company].filter((w) => w !== '').join(' ');
    const link = el('a', 'search-web', 'Search the web for it');
    link.href = `https://www.bing.com/search?q=${encodeURIComponent(words)}`;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    return link;
}

function fact(label, value, className = '') {
    const group = el('div');
    group.append(el('dt', '', label), el('dd', className, value));
    return group;
}

function createRow() {
    const li = el('li', 'app');
    li.tabIndex = -1;
    const main = el('div', 'app-main');
    const toggle = el('button', 'disclose');
    toggle.type = 'button';
    toggle.tabIndex = -1;
    const chevron = svg('svg', { class: 'chevron', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    chevron.append(svg('path', { d: 'M6 3.5L10.5 8 6 12.5' }));
    toggle.append(chevron);
    const title = el('span', 'app-title');
    const status = el('span', 'app-status', 'Not responding');
    const tag = el('span', 'self-tag', 'This program');
    tag.title = 'Corvane itself, the program showing this page';
    const sub = el('span', 'app-sub');
    const text = el('div', 'app-text');
    const head = el('div', 'app-head');
    head.append(title, status, tag);
    text.append(head, sub);
    main.append(toggle, text);
    const spark = svg('svg', { class: 'app-spark', viewBox: `0 0 ${SPARK_W} ${SPARK_H}`, preserveAspectRatio: 'none', role: 'img' });
    const line = svg('polyline', { class: 'spark-line', points: '', 'vector-effect': 'non-scaling-stroke' });
    spark.append(line);
    const count = el('span', 'app-count');
    const cpu = el('span', 'app-cpu');
    cpu.title = '% of one CPU';
    const mem = el('span', 'app-mem');
    const actions = el('div', 'app-actions');
    const close = el('button', 'close-button', 'Close');
    close.type = 'button';
    close.tabIndex = -1;
    const end = el('button', 'end-button', 'End…');
    end.type = 'button';
    end.tabIndex = -1;
    const gone = el('span', 'gone-tag', 'Ended');
    actions.append(close, end, gone);
    const details = el('dl', 'app-details');
    li.append(main, spark, count, cpu, mem, actions, details);
    return { li, toggle, title, status, tag, sub, spark, line, count, cpu, mem, close, end, gone, details };
}

function fillDetails(row, group, extra) {
    const members = el('ul', 'app-members');
    for (const member of group.members) members.append(el('li', '', `${processLabel(member.record)} · ${percentText(member.record.cpu)} CPU · ${percentText(member.record.mem)} memory`));
    const folder = folderOf(group.executable);
    const parts = [
        fact('Description', group.description || 'Not given by the program'),
        fact('Company', group.company || 'Not given by the program'),
        fact('Program folder', folder || 'Not available', 'path'),
    ];
    const command = fact('Command line', commandLineText(extra), 'path');
    command.className = 'fact-wide';
    const research = el('div', 'research');
    research.append(searchLink(group), el('span', 'research-note', ' (opens your browser’s search; Corvane sends nothing)'));
    const membersGroup = el('div', 'fact-wide');
    membersGroup.append(el('dt', '', `Processes (${group.members.length})`), members);
    row.details.replaceChildren(...parts, command, membersGroup, research);
}

// detailsOf(item): the on-demand facts of the main process of an open row.
export function createAppsView({ container, onAction, detailsOf }) {
    const rows = new Map();
    const expanded = new Set();
    const showAll = new Set();
    const sectionNodes = new Map();
    let groupsByKey = new Map();
    let activeKey = null;
    let folded = {};
    let onFold = () => {};

    function sectionNode(section) {
        let node = sectionNodes.get(section.key);
        if (node) return node;
        const root = el('section', 'app-section');
        root.dataset.section = section.key;
        const heading = el('h3', 'section-head');
        const button = el('button', 'section-toggle');
        button.type = 'button';
        const chevron = svg('svg', { class: 'chevron', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
        chevron.append(svg('path', { d: 'M6 3.5L10.5 8 6 12.5' }));
        const label = el('span');
        button.append(chevron, label);
        heading.append(button);
        const list = el('ul', 'app-list');
        const more = el('button', 'quiet show-more');
        more.type = 'button';
        root.append(heading, list, more);
        button.addEventListener('click', () => {
            folded[section.key] = !folded[section.key];
            onFold(section.key, folded[section.key]);
        });
        more.addEventListener('click', () => {
            showAll.add(section.key);
            onFold(section.key, false);
        });
        node = { root, button, label, list, more };
        sectionNodes.set(section.key, node);
        return node;
    }

    function fillRow(row, group, history, now, about) {
        const record = group.root.record;
        const idle = isIdle(record);
        const self = isSelf(record);
        setText(row.title, idle ? 'System Idle Process' : group.title);
        const sub = idle ? 'Idle time: the processors had nothing to do. No program uses it.'
            : [group.description, group.company, group.name].filter((p) => p !== '' && p !== group.title).join(' · ');
        setText(row.sub, sub);
        row.status.hidden = !group.hung;
        row.tag.hidden = !self;
        setText(row.count, group.members.length === 1 ? '1 process' : `${group.members.length} processes`);
        setText(row.cpu, idle ? `idle ${percentText(group.cpu)}` : percentText(group.cpu));
        setText(row.mem, percentText(group.mem));
        row.line.setAttribute('points', idle ? '' : sparkPoints(history.get(group.key), now, SPARK_W, SPARK_H));
        row.spark.setAttribute('aria-label', `CPU of ${group.title} over the last minute`);
        const gone = group.members.every((member) => member.gone === true);
        row.gone.hidden = !gone;
        row.close.hidden = gone || !(about?.close === true && group.windows.length > 0) || !offersEnd(record);
        row.end.hidden = gone || !offersEnd(record);
        row.li.dataset.key = group.key;
        row.li.dataset.level = group.root.record.critical === true ? 'critical' : '';
        row.li.classList.toggle('is-hung', group.hung);
        row.li.classList.toggle('is-active', group.key === activeKey);
        row.toggle.setAttribute('aria-label', `Details for ${group.title}`);
        row.close.setAttribute('aria-label', `Close ${group.title}…`);
        row.end.setAttribute('aria-label', `End ${group.title}…`);
        const open = expanded.has(group.key);
        row.toggle.setAttribute('aria-expanded', String(open));
        row.details.hidden = !open;
        if (open) fillDetails(row, group, detailsOf(group.root));
    }

    // sections: [{ key, title, groups }]; needle: the search, lower-cased.
    function render({ sections, history, now, about, folded: foldedNow }) {
        folded = foldedNow;
        const focused = container.contains(document.activeElement) ? document.activeElement : null;
        const focusedKey = focused?.closest('li.app')?.dataset.key ?? null;
        groupsByKey = new Map();
        const keep = new Set();
        let tabbable = null;
        for (const section of sections) {
            const node = sectionNode(section);
            const empty = section.groups.length === 0 && section.key !== 'apps';
            node.root.hidden = empty;
            if (node.root.parentNode !== container) container.append(node.root);
            const isFolded = folded[section.key] === true;
            node.button.setAttribute('aria-expanded', String(!isFolded));
            setText(node.label, `${section.title} (${section.groups.length})`);
            node.list.hidden = isFolded;
            const limit = showAll.has(section.key) ? Infinity : SHOWN_AT_FIRST;
            const shown = isFolded ? [] : section.groups.slice(0, limit);
            node.more.hidden = isFolded || section.groups.length <= limit;
            setText(node.more, `Show all ${section.groups.length}`);
            let ref = node.list.firstChild;
            for (const group of shown) {
                groupsByKey.set(group.key, group);
                keep.add(group.key);
                let row = rows.get(group.key);
                if (!row) {
                    row = createRow();
                    rows.set(group.key, row);
                }
                fillRow(row, group, history, now, about);
                tabbable ??= group.key;
                if (row.li !== ref) node.list.insertBefore(row.li, ref);
                ref = row.li.nextSibling;
            }
            while (ref) {
                const next = ref.nextSibling;
                ref.remove();
                ref = next;
            }
        }
        for (const key of rows.keys()) {
            if (!keep.has(key)) rows.delete(key);
        }
        if (activeKey && keep.has(activeKey)) tabbable = activeKey;
        for (const [key, row] of rows) {
            const tabIndex = key === tabbable ? 0 : -1;
            row.li.tabIndex = tabIndex;
            row.toggle.tabIndex = tabIndex;
            row.close.tabIndex = tabIndex;
            row.end.tabIndex = tabIndex;
        }
        if (focused && !(focused.isConnected && document.activeElement === focused)) {
            const row = rows.get(focusedKey);
            if (row) (row.li.contains(focused) ? focused : row.li).focus({ preventScroll: true });
            else container.focus({ preventScroll: true });
        }
    }

    function orderedKeys() {
        return [...container.querySelectorAll('li.app')].filter((li) => li.offsetParent !== null).map((li) => li.dataset.key);
    }

    function focusKey(key) {
        const row = rows.get(key);
        if (!row) return false;
        activeKey = key;
        for (const [other, r] of rows) {
            r.li.tabIndex = other === key ? 0 : -1;
            r.li.classList.toggle('is-active', other === key);
        }
        row.li.focus();
        row.li.scrollIntoView({ block: 'nearest' });
        return true;
    }

    container.addEventListener('click', (event) => {
        const li = event.target.closest('li.app');
        if (!li) return;
        const key = li.dataset.key;
        const group = groupsByKey.get(key);
        if (!group) return;
        activeKey = key;
        if (event.target.closest('.end-button')) onAction(group, 'end');
        else if (event.target.closest('.close-button')) onAction(group, 'close');
        else if (event.target.closest('.disclose')) onAction(group, 'toggle');
        else if (!event.target.closest('a')) focusKey(key);
    });

    container.addEventListener('keydown', (event) => {
        const li = event.target.closest('li.app');
        if (!li || event.target !== li || event.altKey || event.ctrlKey || event.metaKey) return;
        const key = li.dataset.key;
        const group = groupsByKey.get(key);
        const keys = orderedKeys();
        const index = keys.indexOf(key);
        const moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: keys.length - 1 };
        if (event.key in moves) {
            event.preventDefault();
            const next = keys[Math.min(Math.max(moves[event.key], 0), keys.length - 1)];
            if (next) focusKey(next);
            return;
        }
        if (!group) return;
        if (event.key === 'Enter' || event.key === 'Delete') {
            event.preventDefault();
            onAction(group, 'end');
        } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft' || event.key === ' ') {
            event.preventDefault();
            const open = event.key === 'ArrowRight' || event.key === ' ' && !expanded.has(key);
            if (open !== expanded.has(key)) onAction(group, 'toggle');
        }
    });

    return {
        render,
        toggle(key) {
            if (expanded.has(key)) expanded.delete(key);
            else expanded.add(key);
        },
        setFoldHandler(handler) {
            onFold = handler;
        },
        focusKey,
        focusFirst() {
            const first = orderedKeys()[0];
            return first ? focusKey(first) : false;
        },
        activeKey: () => activeKey,
        groupOf: (key) => groupsByKey.get(key) ?? null,
    };
}
