// The applications view: a grid of one row per application, with its CPU over the last minute,
// under sortable headings, in folding sections. Rows are keyed by the main process's identity
// and updated in place, so a refresh moves nodes only when the order changed, and focus stays
// on the same application.
import { APP_COLUMNS } from './apps.js';
import { chevron, statusTags } from './columns.js';
import { el, foreignEl, setAttr, setForeign, setHidden, setLabel, setParts, setTabIndex, setText, svg } from './dom.js';
import { bytesText, percentText, rateText, textOf } from './format.js';
import { foreign, joined } from './text.js';

const SPARK_W = 90;
const SPARK_H = 24;
const COLUMN_COUNT = 7;
// A row's height as app.css sets it, and an open details row's, until they are measured; rows
// as far as OVERSCAN rows' heights above and below the view are drawn too.
const DEFAULT_ROW_HEIGHT = 54;
const DEFAULT_DETAILS_HEIGHT = 120;
const OVERSCAN = 6;
// A folded section's heading says what it holds that the line at the top names.
const HOLDS = {
    cpu: 'Holds the busiest now: ',
    disk: 'Holds the busiest now: ',
    hung: 'Holds a program not responding: ',
    stopped: 'Holds a stopped program: ',
    growing: 'Holds a program using more and more memory: ',
    memory: 'Holds the program using the most memory: ',
};

// The longest subsequence of `items` whose places rise, as a set.
function inOrder(items, place) {
    const tails = [];
    const before = new Array(items.length);
    items.forEach((item, i) => {
        let low = 0;
        let high = tails.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (place.get(items[tails[middle]]) < place.get(item)) low = middle + 1;
            else high = middle;
        }
        before[i] = low > 0 ? tails[low - 1] : -1;
        tails[low] = i;
    });
    const kept = new Set();
    for (let i = tails.at(-1) ?? -1; i >= 0; i = before[i]) kept.add(items[i]);
    return kept;
}

function cell(className) {
    const node = el('div', className);
    node.setAttribute('role', 'gridcell');
    return node;
}

function wideRow(className) {
    const row = el('div', className);
    row.setAttribute('role', 'row');
    const only = cell('wide-cell');
    only.setAttribute('aria-colspan', String(COLUMN_COUNT));
    row.append(only);
    return { row, cell: only };
}

function button(className, text) {
    const node = el('button', className, text);
    node.type = 'button';
    return node;
}

// "CPU 100.3 % of one core", "memory 84 MB (2.1 % of this computer's memory), growing".
export function cpuName(group) {
    return group.kind === 'idle' ? `idle ${percentText(group.cpu)}: the processors' idle time, summed over all of them`
        : `CPU ${percentText(group.cpu)} of one core`;
}

export function memoryName(group) {
    const share = `${percentText(group.mem)} of this computer's memory`;
    const size = group.bytes === null ? `memory ${share}` : `memory ${bytesText(group.bytes)} (${share})`;
    return group.growing ? `${size}, growing` : size;
}

export function diskName(group) {
    return group.disk === null ? 'disk use not available' : `disk ${rateText(group.disk)}`;
}

function createRow() {
    const row = el('div', 'app');
    row.setAttribute('role', 'row');
    row.tabIndex = -1;
    const main = cell('app-main');
    const toggle = button('disclose');
    toggle.tabIndex = -1;
    toggle.append(chevron());
    const title = foreignEl('span', 'app-title');
    const status = el('span', 'app-status', 'Not responding');
    const tags = statusTags();
    const sub = el('span', 'app-sub');
    const text = el('div', 'app-text');
    const head = el('div', 'app-head');
    head.append(title, status, tags.stopped, tags.self);
    text.append(head, sub);
    main.append(toggle, text);
    const sparkCell = cell('app-spark-cell');
    const spark = svg('svg', { class: 'app-spark', viewBox: `0 0 ${SPARK_W} ${SPARK_H}`, preserveAspectRatio: 'none', role: 'img' });
    const line = svg('polyline', { class: 'spark-line', points: '', 'vector-effect': 'non-scaling-stroke' });
    spark.append(line);
    sparkCell.append(spark);
    const count = cell('app-count');
    const cpu = cell('app-cpu');
    const mem = cell('app-mem');
    const memText = el('span');
    const growing = el('span', 'growing-tag', '↑');
    growing.setAttribute('aria-hidden', 'true');
    growing.title = 'Growing: its memory grew steadily over the last minutes';
    mem.append(growing, memText);
    const disk = cell('app-disk');
    const actions = cell('app-actions');
    const close = button('close-button', 'Close…');
    close.tabIndex = -1;
    const end = button('end-button', 'End…');
    end.tabIndex = -1;
    const gone = el('span', 'gone-tag', 'Ended');
    actions.append(close, end, gone);
    row.append(main, sparkCell, count, cpu, mem, disk, actions);
    const details = wideRow('app-details-row');
    const list = el('dl', 'app-details');
    details.cell.append(list);
    return { row, toggle, title, status, tags, sub, spark, line, count, cpu, mem, memText, growing, disk, close, end, gone, details: details.row, list };
}

// onAction(group, action): "close", "end" or "toggle"; fillDetails(list, group): the contents of
// an open row's details.
export function createAppsView({ container, onAction, onSort, onFold, onShowAll, fillDetails }) {
    container.setAttribute('role', 'grid');
    const rows = new Map();
    const expanded = new Set();
    const sectionNodes = new Map();
    const heads = new Map();
    let groupsByKey = new Map();
    // Each application's place in its section, for the pinned rows.
    let indexByKey = new Map();
    let activeKey = null;

    const headGroup = el('div', 'apps-head');
    headGroup.setAttribute('role', 'rowgroup');
    const headRow = el('div', 'apps-head-row');
    headRow.setAttribute('role', 'row');
    const header = (className, text) => {
        const node = el('div', className, text);
        node.setAttribute('role', 'columnheader');
        return node;
    };
    const columns = Object.fromEntries(APP_COLUMNS.map((column) => {
        const node = header(column.key === 'name' ? 'h-name' : `h-${column.key} h-num`);
        node.dataset.column = column.key;
        const sort = button('sort', column.title);
        if (column.unit) sort.append(el('span', 'unit', column.unit));
        sort.addEventListener('click', () => onSort(column.key));
        node.append(sort);
        heads.set(column.key, node);
        return [column.key, node];
    }));
    const actionsHead = header('h-actions');
    actionsHead.append(el('span', 'visually-hidden', 'Actions'));
    headRow.append(columns.name, header('h-spark', 'Last minute'), header('h-count', 'Processes'), columns.cpu, columns.mem, columns.disk, actionsHead);
    headGroup.append(headRow);
    container.append(headGroup);

    function sectionNode(section) {
        let node = sectionNodes.get(section.key);
        if (node) return node;
        const root = el('div', 'app-section');
        root.setAttribute('role', 'rowgroup');
        root.dataset.section = section.key;
        const headRowOfSection = wideRow('section-row');
        const heading = el('h3', 'section-head');
        const toggle = button('section-toggle');
        toggle.append(chevron());
        const label = el('span', 'section-label');
        const sums = el('span', 'section-sums');
        const holds = el('span', 'section-holds');
        toggle.append(label, sums, holds);
        heading.append(toggle);
        headRowOfSection.cell.append(heading);
        const body = el('div', 'section-body');
        const emptyRow = wideRow('empty-row');
        const moreRow = wideRow('more-row');
        const more = button('quiet show-more');
        moreRow.cell.append(more);
        root.append(headRowOfSection.row, emptyRow.row, body, moreRow.row);
        toggle.addEventListener('click', () => onFold(section.key, toggle.getAttribute('aria-expanded') === 'true'));
        more.addEventListener('click', () => onShowAll(section.key));
        node = { root, toggle, label, sums, holds, body, moreRow: moreRow.row, more, slots: [], extras: [], spacers: [], emptyRow: emptyRow.row, empty: emptyRow.cell };
        sectionNodes.set(section.key, node);
        return node;
    }

    function fillRow(row, group) {
        const idle = group.kind === 'idle';
        setForeign(row.title, group.title);
        const sub = idle ? ['Idle time: the processors had nothing to do. No program uses it.']
            : joined([group.description, group.company, group.name].filter((p) => p !== '' && p !== group.title).map(foreign), ' · ');
        setParts(row.sub, group.showPid ? [...sub, sub.length ? ' · ' : '', `PID ${textOf(group.pid)}`] : sub);
        setHidden(row.status, !group.hung);
        setHidden(row.tags.stopped, !group.stopped);
        setHidden(row.tags.self, !group.self);
        const processes = group.memberIds.length === 1 ? '1 process' : `${group.memberIds.length} processes`;
        setText(row.count, processes);
        setText(row.cpu, idle ? `idle ${percentText(group.cpu)}` : percentText(group.cpu));
        setLabel(row.cpu, 'aria-label', cpuName(group));
        setText(row.memText, group.bytes === null ? percentText(group.mem) : bytesText(group.bytes));
        setHidden(row.growing, !group.growing);
        setLabel(row.mem, 'aria-label', memoryName(group));
        setLabel(row.mem, 'title', memoryName(group));
        setText(row.disk, rateText(group.disk));
        setLabel(row.disk, 'aria-label', diskName(group));
        setAttr(row.line, 'points', group.spark);
        setLabel(row.spark, 'aria-label', ['CPU of ', foreign(group.title), ' over the last minute']);
        const gone = group.gone === true;
        setHidden(row.gone, !gone);
        setHidden(row.close, gone || !group.canClose);
        setHidden(row.end, gone || !group.offersEnd);
        setAttr(row.row, 'data-key', group.key);
        setAttr(row.row, 'data-level', group.tone === 'critical' ? 'critical' : '');
        row.row.classList.toggle('is-hung', group.hung);
        // Close for a named program with a window that answers, else End.
        setAttr(row.row, 'data-lead', !group.named ? '' : group.canClose && !group.hung ? 'close' : 'end');
        row.row.classList.toggle('is-gone', gone);
        row.row.classList.toggle('is-active', group.key === activeKey);
        setLabel(row.toggle, 'aria-label', ['Details for ', foreign(group.title)]);
        setLabel(row.close, 'aria-label', ['Close ', foreign(group.title), '…']);
        setLabel(row.end, 'aria-label', ['End ', foreign(group.title), '…']);
        const open = expanded.has(group.key);
        setAttr(row.toggle, 'aria-expanded', String(open));
        setHidden(row.details, !open);
        if (open) fillDetails(row.list, group);
    }

    function fillSection(node, section) {
        setAttr(node.toggle, 'aria-expanded', String(!section.folded));
        setText(node.label, `${section.title} (${section.count})`);
        const size = section.bytes === null ? percentText(section.mem) : bytesText(section.bytes);
        setText(node.sums, section.count === 0 ? '' : `CPU ${percentText(section.cpu)} · memory ${size}`);
        setHidden(node.holds, !(section.folded && section.holds));
        setParts(node.holds, section.holds ? [HOLDS[section.holds.reason] ?? HOLDS.cpu, foreign(section.holds.title)] : '');
        setHidden(node.body, section.folded);
        setHidden(node.emptyRow, section.folded || section.empty === '');
        setText(node.empty, section.empty);
        const more = section.count - section.groups.length;
        setHidden(node.moreRow, section.folded || more <= 0);
        setText(node.more, `Show all ${section.count}`);
    }

    // The element in `row` that plays the part `focused` played in the row it was in.
    function counterpart(row, focused) {
        if (focused.classList.contains('app')) return row.row;
        const part = ['disclose', 'close-button', 'end-button'].find((name) => focused.classList.contains(name));
        return part ? row.row.querySelector(`.${part}`) : row.row;
    }

    // Only the rows in view and a few more are drawn, with spacers standing for the rest. The
    // active row and the one holding the focus stay drawn wherever the list scrolls, so the
    // focus and the tab stop keep their application. Rows in view are a ring of slots, slot
    // i % capacity for a section's i-th application: a refresh that reorders applications
    // rewrites texts in rows that stay in place, and scrolling by a row moves one slot.
    let shown = [];
    let frame = 0;
    let rowHeight = DEFAULT_ROW_HEIGHT;
    let unmeasured = true;
    const detailsHeight = new Map();
    // The rows' offsets in each section, kept until a refresh, a height or a details row changes
    // them: a scroll frame then neither walks nor allocates for every application.
    let offsetsOf = new Map();

    function heightOf(group) {
        return rowHeight + (expanded.has(group.key) ? detailsHeight.get(group.key) ?? DEFAULT_DETAILS_HEIGHT : 0);
    }

    function slotOf(pool, index) {
        pool[index] ??= createRow();
        return pool[index];
    }

    // The section's nodes from its first to its last, in order; those not among them leave.
    // The longest run of nodes already in order stays put and only the others move, so a
    // scroll that turns the ring by a row moves that row, not every row after it.
    function arrange(body, nodes) {
        const place = new Map(nodes.map((node, i) => [node, i]));
        const present = [];
        for (const child of [...body.children]) {
            if (place.has(child)) present.push(child);
            else child.remove();
        }
        const stay = inOrder(present, place);
        let next = null;
        for (let i = nodes.length - 1; i >= 0; i -= 1) {
            if (!stay.has(nodes[i])) body.insertBefore(nodes[i], next);
            next = nodes[i];
        }
    }

    function spacerOf(node, index, height) {
        let spacer = node.spacers[index];
        if (!spacer) {
            spacer = el('div', 'app-spacer');
            spacer.setAttribute('aria-hidden', 'true');
            node.spacers.push(spacer);
        }
        const value = `${height}px`;
        if (spacer.style.height !== value) spacer.style.height = value;
        return spacer;
    }

    // The indexes of the rows of `section` to draw, in order: those between `top` and `bottom`
    // (offsets in the section's rows), and the `pinned` ones.
    function drawnIndexes(section, offsets, top, bottom, pinned) {
        const { groups } = section;
        // The first row that ends below `top`.
        let low = 0;
        let high = groups.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (offsets[middle + 1] > top) high = middle;
            else low = middle + 1;
        }
        const inRange = [];
        for (let i = low; i < groups.length && offsets[i] < bottom; i += 1) inRange.push(i);
        const extra = [];
        for (const key of pinned) {
            const i = indexByKey.get(key);
            if (groups[i]?.key === key && !inRange.includes(i)) extra.push(i);
        }
        return { inRange, extra: extra.sort((a, b) => a - b) };
    }

    function offsetsOfSection(section) {
        let offsets = offsetsOf.get(section.key);
        if (offsets) return offsets;
        offsets = [0];
        for (const group of section.groups) offsets.push(offsets.at(-1) + heightOf(group));
        offsetsOf.set(section.key, offsets);
        return offsets;
    }

    function drawSection(node, section, viewTop, viewBottom, pinned) {
        const offsets = offsetsOfSection(section);
        // Reading where a section starts lays the page out: a folded or empty one has no rows.
        const bodyTop = section.groups.length === 0 ? 0 : node.body.offsetTop;
        const { inRange, extra } = drawnIndexes(section, offsets, viewTop - bodyTop, viewBottom - bodyTop, pinned);
        const capacity = Math.max(node.slots.length, inRange.length);
        while (node.slots.length < capacity) node.slots.push(createRow());
        const drawn = [...inRange.map((i) => [i, node.slots[i % capacity]]), ...extra.map((i, k) => [i, slotOf(node.extras, k)])]
            .sort((a, b) => a[0] - b[0]);
        const nodes = [];
        let spacers = 0;
        let at = 0;
        for (const [i, row] of drawn) {
            const group = section.groups[i];
            if (offsets[i] > at) {
                nodes.push(spacerOf(node, spacers, offsets[i] - at));
                spacers += 1;
            }
            rows.set(group.key, row);
            fillRow(row, group);
            nodes.push(row.row, row.details);
            at = offsets[i + 1];
        }
        if (offsets.at(-1) > at) nodes.push(spacerOf(node, spacers, offsets.at(-1) - at));
        arrange(node.body, nodes);
    }

    function draw() {
        cancelAnimationFrame(frame);
        frame = 0;
        const focused = container.contains(document.activeElement) ? document.activeElement : null;
        const focusedKey = focused?.closest('.app')?.dataset.key ?? null;
        const pinned = new Set([activeKey, focusedKey].filter((key) => key !== null && groupsByKey.has(key)));
        rows.clear();
        // Each section's top is read after the ones above it are drawn, at their new heights.
        const viewTop = container.scrollTop - OVERSCAN * rowHeight;
        const viewBottom = container.scrollTop + container.clientHeight + OVERSCAN * rowHeight;
        for (const section of shown) drawSection(sectionNode(section), section, viewTop, viewBottom, pinned);
        // One row is in the tab order: the active one, else the first drawn.
        const tabbable = rows.has(activeKey) ? activeKey : rows.keys().next().value ?? null;
        for (const [key, row] of rows) {
            const tabIndex = key === tabbable ? 0 : -1;
            for (const node of [row.row, row.toggle, row.close, row.end]) setTabIndex(node, tabIndex);
        }
        measure();
        // The focus stays with its application, wherever its row is now; a row that went away
        // leaves it on the grid, whose arrow keys step back in.
        if (!focused) return;
        const stayed = focused.isConnected && document.activeElement === focused && focused.closest('.app')?.dataset.key === focusedKey;
        if (stayed) return;
        const row = rows.get(focusedKey);
        (row ? counterpart(row, focused) : container).focus({ preventScroll: true });
    }

    // Heights are measured, fractional ones included (zoom), only when they may have changed: at
    // first, when the view's size changes, when a details row opens or fills. A hidden view has
    // nothing to measure yet.
    function measure() {
        if (!unmeasured) return;
        const sample = rows.values().next().value;
        const sampleHeight = sample ? sample.row.getBoundingClientRect().height : 0;
        unmeasured = sampleHeight === 0;
        let changed = sampleHeight > 0 && sampleHeight !== rowHeight;
        if (changed) rowHeight = sampleHeight;
        for (const [key, row] of rows) {
            if (!expanded.has(key)) continue;
            const height = row.details.getBoundingClientRect().height;
            if (height > 0 && height !== detailsHeight.get(key)) {
                detailsHeight.set(key, height);
                changed = true;
            }
        }
        if (!changed) return;
        offsetsOf = new Map();
        schedule();
    }

    function schedule() {
        if (!frame) frame = requestAnimationFrame(draw);
    }

    // sections: the engine's apps view; groups carry their members' ids.
    function render(sections, sort) {
        shown = sections;
        groupsByKey = new Map();
        indexByKey = new Map();
        offsetsOf = new Map();
        for (const [key, node] of heads) {
            if (sort?.column === key) setAttr(node, 'aria-sort', sort.direction === 'asc' ? 'ascending' : 'descending');
            else node.removeAttribute('aria-sort');
        }
        for (const section of sections) {
            const node = sectionNode(section);
            setHidden(node.root, section.count === 0 && section.key !== 'apps');
            if (node.root.parentNode !== container) container.append(node.root);
            fillSection(node, section);
            section.groups.forEach((group, i) => {
                groupsByKey.set(group.key, group);
                indexByKey.set(group.key, i);
            });
        }
        for (const key of expanded) if (!groupsByKey.has(key)) detailsHeight.delete(key);
        draw();
    }

    container.addEventListener('scroll', schedule, { passive: true });
    new ResizeObserver(() => {
        unmeasured = true;
        schedule();
    }).observe(container);

    // Every application the view shows, in order, whether its row is drawn now or not.
    function orderedKeys() {
        return shown.filter((section) => !section.folded).flatMap((section) => section.groups.map((group) => group.key));
    }

    // A hidden view (the other one shows) has no row to focus.
    function focusKey(key) {
        if (container.offsetParent === null || !orderedKeys().includes(key)) return false;
        activeKey = key;
        draw();
        const row = rows.get(key);
        row.row.focus();
        row.row.scrollIntoView({ block: 'nearest' });
        return true;
    }

    container.addEventListener('click', (event) => {
        const row = event.target.closest('.app');
        if (!row) return;
        const key = row.dataset.key;
        const group = groupsByKey.get(key);
        if (!group) return;
        activeKey = key;
        if (event.target.closest('.end-button')) onAction(group, 'end');
        else if (event.target.closest('.close-button')) onAction(group, 'close');
        else if (event.target.closest('.disclose')) onAction(group, 'toggle');
        else if (!event.target.closest('a, button')) focusKey(key);
    });

    container.addEventListener('keydown', (event) => {
        if (event.altKey || event.ctrlKey || event.metaKey) return;
        const keys = orderedKeys();
        if (event.target === container) {
            const starts = { ArrowDown: 0, ArrowUp: 0, Home: 0, End: keys.length - 1 };
            if (!(event.key in starts) || keys.length === 0) return;
            event.preventDefault();
            focusKey(keys[starts[event.key]]);
            return;
        }
        const row = event.target.closest('.app');
        if (!row || event.target !== row) return;
        const key = row.dataset.key;
        const group = groupsByKey.get(key);
        const index = keys.indexOf(key);
        const moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: keys.length - 1 };
        if (event.key in moves) {
            event.preventDefault();
            const next = keys[Math.min(Math.max(moves[event.key], 0), keys.length - 1)];
            if (next) focusKey(next);
            return;
        }
        if (!group) return;
        if (event.key === 'Enter') {
            event.preventDefault();
            onAction(group, group.canClose ? 'close' : 'end');
        } else if (event.key === 'Delete') {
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
            offsetsOf = new Map();
        },
        focusKey,
        focusFirst() {
            const first = orderedKeys()[0];
            return first ? focusKey(first) : false;
        },
        // The row after `key` in what the view shows (or before it, for the last), for the focus
        // after that application has ended.
        neighbourOf(key, leaving = new Set([key])) {
            const keys = orderedKeys();
            const index = keys.indexOf(key);
            if (index < 0) return null;
            return keys.slice(index + 1).find((k) => !leaving.has(k)) ?? keys.slice(0, index).reverse().find((k) => !leaving.has(k)) ?? null;
        },
        activeKey: () => activeKey,
        groupOf: (key) => groupsByKey.get(key) ?? null,
        refill(key) {
            const group = groupsByKey.get(key);
            const row = rows.get(key);
            if (group && row) fillRow(row, group);
            unmeasured = true;
            draw();
        },
    };
}
