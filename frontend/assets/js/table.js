// The process table: only the rows in view exist in the DOM, each keyed by process identity and
// updated in place, so thousands of processes refresh without rebuilding anything.
import { COLUMNS } from './columns.js';
import { el, setAttr, setLabel, setTabIndex } from './dom.js';
import { levelOf } from './risk.js';
import { processLabel } from './format.js';

const OVERSCAN = 4;
const DEFAULT_ROW_HEIGHT = 44;
const DEFAULT_DETAILS_HEIGHT = 96;

function spacerRow() {
    const row = el('tr', 'spacer');
    row.setAttribute('aria-hidden', 'true');
    const cell = el('td');
    cell.colSpan = COLUMNS.length;
    row.append(cell);
    return row;
}

function createRow() {
    const tr = el('tr', 'proc');
    tr.tabIndex = -1;
    const cells = [];
    const parts = {};
    for (const column of COLUMNS) {
        const cell = el('td', `c-${column.key}`);
        tr.append(cell);
        cells.push(cell);
        Object.assign(parts, column.create?.(cell));
    }
    return { tr, cells, parts, details: null, key: null };
}

function createDetails() {
    const tr = el('tr', 'details');
    const cell = el('td');
    cell.colSpan = COLUMNS.length;
    const list = el('dl', 'details-list');
    cell.append(list);
    tr.append(cell);
    return { tr, list };
}

function fillRow(row, item) {
    COLUMNS.forEach((column, i) => column.fill(row.cells[i], item, row.parts));
    setAttr(row.tr, 'data-level', levelOf(item.record.risk_level).tone);
    row.tr.classList.toggle('is-gone', item.gone === true);
    if (row.key !== item.key) {
        const label = processLabel(item.record);
        row.key = item.key;
        row.tr.dataset.key = item.key;
        setLabel(row.parts.toggle, 'aria-label', ['Details for ', label]);
        setLabel(row.parts.end, 'aria-label', ['End ', label, '…']);
    }
}

// fillDetails(list, item): the contents of an open details row.
export function createTable({ wrap, table, tbody, onOpen, fillDetails }) {
    const top = spacerRow();
    const bottom = spacerRow();
    tbody.append(top, bottom);

    let view = [];
    let indexOfKey = new Map();
    const expanded = new Set();
    const detailsHeight = new Map();
    const rendered = new Map();
    let offsets = new Float64Array(1);
    let rowIndexes = new Int32Array(1);
    let layoutDirty = true;
    let rowHeight = DEFAULT_ROW_HEIGHT;
    let activeKey = null;
    let frame = 0;

    function heightAt(i) {
        const key = view[i].key;
        return rowHeight + (expanded.has(key) ? detailsHeight.get(key) ?? DEFAULT_DETAILS_HEIGHT : 0);
    }

    // Offsets and ARIA row numbers are prefix sums, so open details rows shift what follows.
    function layout() {
        if (!layoutDirty) return;
        offsets = new Float64Array(view.length + 1);
        rowIndexes = new Int32Array(view.length + 1);
        for (let i = 0; i < view.length; i += 1) {
            offsets[i + 1] = offsets[i] + heightAt(i);
            rowIndexes[i + 1] = rowIndexes[i] + (expanded.has(view[i].key) ? 2 : 1);
        }
        table.setAttribute('aria-rowcount', String(rowIndexes[view.length] + 1));
        layoutDirty = false;
    }

    function indexAt(y) {
        let low = 0;
        let high = view.length - 1;
        while (low < high) {
            const mid = (low + high + 1) >> 1;
            if (offsets[mid] <= y) low = mid;
            else high = mid - 1;
        }
        return Math.max(0, low);
    }

    function headHeight() {
        return table.tHead ? table.tHead.offsetHeight : 0;
    }

    // Rows sit in a ring of slots, slot i % capacity for the row at index i, each refilled with
    // whatever process is at its index now: a refresh that reorders the list rewrites texts in
    // rows that stay in place, and scrolling by a row moves one slot from one end to the other.
    let slots = [];
    function ringOf(capacity) {
        if (slots.length === capacity) return;
        for (const slot of slots) {
            slot.tr.remove();
            slot.details?.tr.remove();
        }
        slots = Array.from({ length: capacity }, () => createRow());
    }

    function place(node, ref) {
        if (node !== ref) tbody.insertBefore(node, ref);
        return node.nextSibling;
    }

    function render() {
        frame = 0;
        const focused = tbody.contains(document.activeElement) ? document.activeElement : null;
        const focusedKey = focused?.closest('tr.proc')?.dataset.key ?? null;
        layout();
        rendered.clear();
        if (view.length === 0) {
            ringOf(0);
            top.style.height = '0px';
            bottom.style.height = '0px';
            if (focused) wrap.focus({ preventScroll: true });
            return;
        }
        // Under the sticky header, rows from offset scrollTop to scrollTop + body height show.
        const first = Math.max(0, indexAt(wrap.scrollTop) - OVERSCAN);
        const last = Math.min(view.length - 1, indexAt(wrap.scrollTop + wrap.clientHeight - headHeight()) + OVERSCAN);
        ringOf(Math.max(slots.length, last - first + 1));
        const activeIndex = indexOfKey.get(activeKey) ?? -1;
        const tabbableKey = activeIndex >= first && activeIndex <= last ? activeKey : view[firstInView()].key;
        let ref = top.nextSibling;
        for (let i = first; i <= last; i += 1) {
            const item = view[i];
            const row = slots[i % slots.length];
            rendered.set(item.key, row);
            fillRow(row, item);
            setAttr(row.tr, 'aria-rowindex', String(rowIndexes[i] + 2));
            row.tr.classList.toggle('is-active', item.key === activeKey);
            const tabIndex = item.key === tabbableKey ? 0 : -1;
            for (const node of [row.tr, row.parts.toggle, row.parts.end]) setTabIndex(node, tabIndex);
            ref = place(row.tr, ref);
            const open = expanded.has(item.key);
            setAttr(row.parts.toggle, 'aria-expanded', String(open));
            if (open) {
                row.details ??= createDetails();
                fillDetails(row.details.list, item);
                setAttr(row.details.tr, 'aria-rowindex', String(rowIndexes[i] + 3));
                ref = place(row.details.tr, ref);
            } else {
                row.details?.tr.remove();
            }
        }
        // Slots beyond the rows in view (a list shorter than the ring) leave the table.
        while (ref && ref !== bottom) {
            const next = ref.nextSibling;
            ref.remove();
            ref = next;
        }
        top.style.height = `${offsets[first]}px`;
        bottom.style.height = `${offsets[view.length] - offsets[last + 1]}px`;
        if (unmeasured) measure();
        restoreFocus(focused, focusedKey);
    }

    // Fractional heights matter: half a pixel a row is a long way off after thousands of rows.
    // Measuring makes the browser lay the page out at once, so it is done only when a height may
    // have changed: at first, when the table's size changes, when a details row opens or fills.
    let unmeasured = true;
    function measure() {
        const sample = rendered.values().next().value;
        const sampleHeight = sample ? sample.tr.getBoundingClientRect().height : 0;
        // A hidden table (the other view shows) has nothing to measure yet.
        unmeasured = sampleHeight === 0;
        if (sampleHeight > 0 && sampleHeight !== rowHeight) {
            rowHeight = sampleHeight;
            layoutDirty = true;
        }
        for (const [key, row] of rendered) {
            if (!expanded.has(key) || !row.details) continue;
            const height = row.details.tr.getBoundingClientRect().height;
            if (height > 0 && height !== detailsHeight.get(key)) {
                detailsHeight.set(key, height);
                layoutDirty = true;
            }
        }
        if (layoutDirty) schedule();
    }

    // Moving a row node drops its focus, so it is put back on the same process. When that process
    // has gone, or scrolled out of the rendered rows, the list itself keeps the focus: it never
    // passes to another process, which may even be a new one under the same pid.
    function restoreFocus(focused, focusedKey) {
        if (!focused) return;
        const stayed = focused.isConnected && document.activeElement === focused &&
            focused.closest('tr.proc')?.dataset.key === focusedKey;
        if (stayed) return;
        const row = rendered.get(focusedKey);
        if (row) (row.tr.contains(focused) ? focused : row.tr).focus({ preventScroll: true });
        else wrap.focus({ preventScroll: true });
    }

    function schedule() {
        if (!frame) frame = requestAnimationFrame(render);
    }

    function scrollToIndex(i) {
        layout();
        const head = headHeight();
        const rowTop = offsets[i];
        const rowBottom = offsets[i + 1];
        if (rowTop < wrap.scrollTop) wrap.scrollTop = rowTop;
        else if (head + rowBottom > wrap.scrollTop + wrap.clientHeight) {
            wrap.scrollTop = head + rowBottom - wrap.clientHeight;
        }
    }

    function focusIndex(i) {
        if (view.length === 0) return;
        const index = Math.min(Math.max(i, 0), view.length - 1);
        setActive(view[index].key);
        scrollToIndex(index);
        render();
        rendered.get(view[index].key)?.tr.focus({ preventScroll: true });
    }

    function setActive(key) {
        if (activeKey === key) return;
        activeKey = key;
        schedule();
    }

    function toggleDetails(key, open = !expanded.has(key)) {
        if (open) expanded.add(key);
        else expanded.delete(key);
        layoutDirty = true;
        unmeasured = true;
        render();
    }

    function firstInView() {
        layout();
        const i = indexAt(wrap.scrollTop);
        return Math.min(view.length - 1, offsets[i] < wrap.scrollTop ? i + 1 : i);
    }

    function pageSize() {
        return Math.max(1, Math.floor((wrap.clientHeight - headHeight()) / rowHeight) - 1);
    }

    tbody.addEventListener('click', (event) => {
        const tr = event.target.closest('tr.proc');
        if (!tr) return;
        const key = tr.dataset.key;
        setActive(key);
        if (event.target.closest('.end-button')) {
            onOpen(key);
            return;
        }
        if (event.target.closest('.disclose')) {
            toggleDetails(key);
            return;
        }
        tr.focus({ preventScroll: true });
    });

    tbody.addEventListener('focusin', (event) => {
        const tr = event.target.closest('tr.proc');
        if (tr) setActive(tr.dataset.key);
    });

    tbody.addEventListener('keydown', (event) => {
        const tr = event.target.closest('tr.proc');
        if (!tr || event.altKey || event.ctrlKey || event.metaKey) return;
        const key = tr.dataset.key;
        const index = indexOfKey.get(key);
        const onRow = event.target === tr;
        const moves = {
            ArrowDown: index + 1,
            ArrowUp: index - 1,
            PageDown: index + pageSize(),
            PageUp: index - pageSize(),
            Home: 0,
            End: view.length - 1,
        };
        if (event.key in moves && (onRow || event.key.startsWith('Arrow'))) {
            event.preventDefault();
            focusIndex(moves[event.key]);
            return;
        }
        if (!onRow) return;
        if (event.key === 'Enter' || event.key === 'Delete') {
            event.preventDefault();
            onOpen(key);
        } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
            event.preventDefault();
            toggleDetails(key, event.key === 'ArrowRight');
        } else if (event.key === ' ') {
            event.preventDefault();
            toggleDetails(key);
        }
    });

    // From the list itself, the arrow keys step back into the rows in view.
    wrap.addEventListener('keydown', (event) => {
        if (event.target !== wrap || view.length === 0) return;
        const starts = { ArrowDown: () => firstInView(), ArrowUp: () => firstInView(), Home: () => 0, End: () => view.length - 1 };
        if (!(event.key in starts)) return;
        event.preventDefault();
        focusIndex(starts[event.key]());
    });

    wrap.addEventListener('scroll', schedule, { passive: true });
    new ResizeObserver(() => {
        unmeasured = true;
        schedule();
    }).observe(wrap);

    return {
        setItems(items) {
            view = items;
            indexOfKey = new Map(items.map((item, i) => [item.key, i]));
            for (const key of expanded) {
                if (!indexOfKey.has(key)) {
                    expanded.delete(key);
                    detailsHeight.delete(key);
                }
            }
            layoutDirty = true;
            render();
        },
        // Returns false when the process is not in the current view.
        focusKey(key) {
            const index = indexOfKey.get(key);
            if (index === undefined) return false;
            focusIndex(index);
            return true;
        },
        focusFirst() {
            focusIndex(0);
            return view.length > 0;
        },
        revealKey(key) {
            const index = indexOfKey.get(key);
            if (index === undefined) return;
            scrollToIndex(index);
            render();
        },
        // The row after `key` in the view (or before it, for the last), for the focus after
        // that process has ended.
        neighbourOf(key, leaving = new Set([key])) {
            const index = indexOfKey.get(key);
            if (index === undefined) return null;
            for (let i = index + 1; i < view.length; i += 1) if (!leaving.has(view[i].key)) return view[i].key;
            for (let i = index - 1; i >= 0; i -= 1) if (!leaving.has(view[i].key)) return view[i].key;
            return null;
        },
        // Details came for an open row: its height may have changed.
        refresh() {
            unmeasured = true;
            render();
        },
        activeKey: () => activeKey,
    };
}
