// The page's wiring: the refresh loop, the controls, and the watch that follows a termination.
import { fetchProcesses } from './api.js';
import { byId, setText } from './dom.js';
import { createEndDialog } from './dialog.js';
import { clockText, processLabel } from './format.js';
import { startHealth } from './health.js';
import { COLUMNS, itemsOf, levelCounts, recordKey, viewOf } from './listing.js';
import { createNotice } from './notice.js';
import { createTable } from './table.js';

const REFRESH_MS = 2500;
const WATCH_REFRESH_MS = 1000;
const WATCH_PATIENCE_MS = 6000;

const controls = {
    search: byId('search'),
    risk: byId('risk-filter'),
    pause: byId('pause'),
    resetOrder: byId('reset-order'),
    refreshState: byId('refresh-state'),
    summary: byId('summary'),
    empty: byId('empty'),
    wrap: byId('table-wrap'),
};
const state = {
    items: [],
    byKey: new Map(),
    loaded: false,
    online: true,
    paused: false,
    dialogOpen: false,
    query: '',
    risk: 'all',
    sort: null,
    updatedAt: null,
};
// Processes whose termination was requested, by key, with the moment it was.
const watches = new Map();

const announce = createNotice();
const table = createTable({
    wrap: controls.wrap,
    table: byId('process-table'),
    tbody: byId('rows'),
    onOpen: (key) => {
        const item = state.byKey.get(key);
        if (item) dialog.open(item);
    },
});
const dialog = createEndDialog({
    onOpened: () => {
        state.dialogOpen = true;
        showRefreshState();
    },
    onRequested: (item, message) => {
        watches.set(item.key, { label: processLabel(item.record), since: Date.now() });
        announce(`${message} for ${processLabel(item.record)}. Checking whether it has ended…`, 'info');
    },
    onClosed: (item, outcome) => {
        state.dialogOpen = false;
        if (outcome === 'review') {
            review(item);
            return;
        }
        if (!table.focusKey(item.key)) controls.search.focus();
        refreshSoon(outcome === 'requested' ? 0 : 300);
    },
});

function showRefreshState() {
    const box = controls.refreshState;
    let text = 'Loading…';
    let tone = 'normal';
    if (!state.online) {
        text = 'Cannot reach Corvane, retrying…';
        tone = 'warning';
    } else if (state.dialogOpen) {
        text = 'Updates wait while the dialog is open';
    } else if (state.paused) {
        text = 'Updates paused';
        tone = 'paused';
    } else if (state.updatedAt) {
        text = `Updated ${clockText(state.updatedAt)}`;
    }
    setText(box, text);
    box.dataset.tone = tone;
}

function showSummary(view) {
    const total = state.items.length;
    const noun = total === 1 ? 'process' : 'processes';
    const filtered = state.query.trim() !== '' || state.risk !== 'all';
    setText(controls.summary, filtered ? `Showing ${view.length} of ${total} ${noun}` : `${total} ${noun} running`);
    const counts = levelCounts(state.items);
    for (const option of controls.risk.options) {
        const base = option.dataset.label ?? (option.dataset.label = option.textContent);
        setText(option, option.value === 'all' ? `${base} (${total})` : `${base} (${counts[option.value] ?? 0})`);
    }
    controls.empty.hidden = view.length > 0 || !state.loaded;
    if (view.length === 0) {
        setText(controls.empty, total === 0 ? 'No processes are listed.' : 'No process matches the search and risk filter.');
    }
}

function showView() {
    const view = viewOf(state.items, state);
    table.setItems(view);
    showSummary(view);
}

// The timing entry lets a benchmark observe each refresh; only the latest one is kept.
function applyListing(records) {
    performance.clearMarks('listing-apply-start');
    performance.clearMeasures('listing-apply');
    performance.mark('listing-apply-start');
    state.items = itemsOf(records, state.byKey);
    state.byKey = new Map(state.items.map((item) => [item.key, item]));
    state.loaded = true;
    state.updatedAt = new Date();
    showView();
    performance.measure('listing-apply', 'listing-apply-start');
}

// A termination is only a request: the listings that follow tell whether the program has gone,
// or is still running, perhaps asking the user to save their work first.
function checkWatches(records) {
    if (watches.size === 0) return;
    const present = new Set(records.map(recordKey));
    const now = Date.now();
    for (const [key, watch] of watches) {
        if (!present.has(key)) {
            watches.delete(key);
            announce(`${watch.label} has ended.`, 'success');
        } else if (now - watch.since >= WATCH_PATIENCE_MS) {
            watches.delete(key);
            announce(`${watch.label} is still running after ${WATCH_PATIENCE_MS / 1000} seconds. It may be asking to save its work: check its window, then try again if needed.`, 'warning');
        }
    }
}

let timer = 0;
let inFlight = null;

// force: the user asked for this listing, so it is shown even while updates are paused.
async function refresh(force) {
    if (state.dialogOpen || state.paused && !force && watches.size === 0) return;
    try {
        const records = await fetchProcesses();
        if (!state.online) announce('Corvane is reachable again.', 'success');
        state.online = true;
        if ((force || !state.paused) && !state.dialogOpen) applyListing(records);
        checkWatches(records);
    } catch {
        if (state.online) announce('Corvane cannot be reached. The list will update again once it answers.', 'error');
        state.online = false;
    }
    showRefreshState();
}

// One listing at a time; a request for a sooner refresh joins or follows the one in flight.
async function tick(force = false) {
    clearTimeout(timer);
    if (!inFlight) inFlight = refresh(force).finally(() => { inFlight = null; });
    await inFlight;
    clearTimeout(timer);
    timer = setTimeout(tick, watches.size > 0 ? WATCH_REFRESH_MS : REFRESH_MS);
}

function refreshSoon(delay) {
    clearTimeout(timer);
    timer = setTimeout(tick, delay);
}

async function review(item) {
    await inFlight;
    await tick(true);
    const again = state.items.find((other) => other.record.pid === item.record.pid);
    if (again && table.focusKey(again.key)) {
        announce(`The list is up to date. Review ${processLabel(again.record)} again before ending it.`, 'info');
        return;
    }
    announce(`${processLabel(item.record)} is no longer in the list.`, 'info');
    if (!table.focusKey(table.activeKey())) controls.search.focus();
}

function setSort(column) {
    const current = state.sort;
    const first = COLUMNS[column].first;
    if (!current || current.column !== column) state.sort = { column, direction: first };
    else if (current.direction === first) state.sort = { column, direction: first === 'asc' ? 'desc' : 'asc' };
    else state.sort = null;
    showSort();
    showView();
    if (table.activeKey()) table.revealKey(table.activeKey());
}

function showSort() {
    for (const th of document.querySelectorAll('th[data-column]')) {
        const sorted = state.sort?.column === th.dataset.column;
        if (sorted) th.setAttribute('aria-sort', state.sort.direction === 'asc' ? 'ascending' : 'descending');
        else th.removeAttribute('aria-sort');
    }
    controls.resetOrder.hidden = state.sort === null;
}

let searchTimer = 0;
controls.search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
        state.query = controls.search.value;
        controls.wrap.scrollTop = 0;
        showView();
    }, 120);
});
controls.risk.addEventListener('change', () => {
    state.risk = controls.risk.value;
    controls.wrap.scrollTop = 0;
    showView();
});
controls.pause.addEventListener('click', () => {
    state.paused = !state.paused;
    controls.pause.setAttribute('aria-pressed', String(state.paused));
    setText(controls.pause, state.paused ? 'Resume updates' : 'Pause updates');
    showRefreshState();
    if (!state.paused) refreshSoon(0);
});
controls.resetOrder.addEventListener('click', () => {
    state.sort = null;
    showSort();
    showView();
});
for (const th of document.querySelectorAll('th[data-column]')) {
    th.querySelector('button').addEventListener('click', () => setSort(th.dataset.column));
}

startHealth();
tick();
