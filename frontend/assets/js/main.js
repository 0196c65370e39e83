// The page's wiring: the refresh loop, the two views, the controls, and the watch that follows
// a Close or an End.
import { fetchAbout, fetchDetails, fetchFacts, fetchProcesses } from './api.js';
import { startAutostart } from './autostart.js';
import { factsByKey, groupMatches, groupsOf, sectionsOf } from './apps.js';
import { createAppsView } from './apps-view.js';
import { byId, setText } from './dom.js';
import { createEndDialog } from './dialog.js';
import { clockText, processLabel, textOf } from './format.js';
import { startHealth } from './health.js';
import { recordSamples } from './history.js';
import { createCulprit } from './culprit.js';
import { isIdle, offersEnd } from './kinds.js';
import { itemsOf, levelCounts, viewOf } from './listing.js';
import { columnOf, buildHead } from './columns.js';
import { createNotice } from './notice.js';
import { loadSettings, saveSettings } from './settings.js';
import { createTable } from './table.js';
import { assess, startWatch, watchMessage } from './watch.js';

const REFRESH_MS = 2500;
const WATCH_REFRESH_MS = 1000;

const controls = {
    search: byId('search'),
    risk: byId('risk-filter'),
    riskField: byId('risk-field'),
    pause: byId('pause'),
    resetOrder: byId('reset-order'),
    refreshState: byId('refresh-state'),
    summary: byId('summary'),
    empty: byId('empty'),
    wrap: byId('table-wrap'),
    apps: byId('apps-view'),
    viewApps: byId('view-apps'),
    viewProcesses: byId('view-processes'),
    hint: byId('hint'),
    admin: byId('admin-notice'),
};
const settings = loadSettings(globalThis.localStorage);
const state = {
    ...settings,
    items: [],
    byKey: new Map(),
    facts: new Map(),
    groups: [],
    about: null,
    loaded: false,
    online: true,
    dialogOpen: false,
    updatedAt: null,
};
const history = new Map();
const watches = [];
// The command lines of open details rows, by key, asked for once each.
const details = new Map();

function detailsOf(item) {
    if (details.has(item.key)) return details.get(item.key);
    details.set(item.key, undefined);
    fetchDetails(item.record).then((answer) => {
        details.set(item.key, answer);
        showView();
    });
    return undefined;
}

buildHead(byId('process-table'));
const announce = createNotice();
const table = createTable({
    wrap: controls.wrap,
    table: byId('process-table'),
    tbody: byId('rows'),
    detailsOf,
    onOpen: (key) => {
        const item = state.byKey.get(key);
        if (item) openEnd(processTarget(item));
    },
});
const appsView = createAppsView({
    container: controls.apps,
    detailsOf,
    onAction: (group, action) => {
        if (action === 'toggle') {
            appsView.toggle(group.key);
            showApps();
            return;
        }
        openEnd(groupTarget(group));
    },
});
appsView.setFoldHandler((key, folded) => {
    state.folded = { ...state.folded, [key]: folded };
    remember();
    showApps();
});
const culprit = createCulprit({ onAction: (group) => openEnd(groupTarget(group)) });
const dialog = createEndDialog({
    about: () => state.about,
    onOpened: () => {
        state.dialogOpen = true;
        showRefreshState();
    },
    onRequested: (target, action, message, members) => {
        const label = target.label;
        watches.push(startWatch({ action, title: label, members, listed: state.items, since: Date.now() }));
        if (action === 'close') announce(`${message} for ${label}. Watching whether it closes…`, 'info');
        else if (members.length > 1 || target.members.length > 1) announce(`${message}. Checking whether they have ended…`, 'info');
        else announce(`${message} for ${label}. Checking whether it has ended…`, 'info');
    },
    onClosed: (target, outcome) => {
        state.dialogOpen = false;
        if (outcome === 'review') {
            review(target.members[0]);
            return;
        }
        if (!focusKey(target.key)) controls.search.focus();
        refreshSoon(outcome === 'requested' ? 0 : 300);
    },
});

function processTarget(item) {
    return { key: item.key, title: textOf(item.record.name, 'unknown'), label: processLabel(item.record), members: [item], canClose: false, hung: false };
}

function groupTarget(group) {
    const canClose = state.about?.close === true && group.windows.length > 0;
    const label = group.members.length > 1 ? group.title : `${group.title} (PID ${textOf(group.root.record.pid, '?')})`;
    return { key: group.key, title: group.title, label, members: group.members, canClose, hung: group.hung };
}

// A process that ended while updates were paused keeps its row, but says so and offers no End.
function openEnd(target) {
    const root = target.members[0].record;
    if (!target.members.some((member) => offersEnd(member.record))) {
        announce(isIdle(root) ? 'The System Idle Process is the processors\' idle time, not a program: there is nothing to end.'
            : 'This is Corvane itself, the program showing this page: it does not end itself.', 'info');
        return;
    }
    const live = target.members.filter((member) => !member.gone);
    if (live.length === 0) {
        announce(`${target.label} has already ended.`, 'info');
        return;
    }
    dialog.open({ ...target, members: live });
}

// The row that shows an item: its own in the process table, its application's in the other view.
function keyInView(item) {
    if (state.view !== 'apps') return item.key;
    return state.groups.find((group) => group.members.some((member) => member.key === item.key))?.key ?? null;
}

function focusKey(key) {
    return state.view === 'apps' ? appsView.focusKey(key) : table.focusKey(key);
}

function remember() {
    saveSettings(globalThis.localStorage, state);
}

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

function showSummary(shown, noun, filtered) {
    const total = state.items.length;
    const processes = total === 1 ? 'process' : 'processes';
    if (state.view === 'apps') {
        const groups = state.groups.length;
        setText(controls.summary, filtered ? `Showing ${shown} of ${groups} ${noun}, ${total} ${processes}`
            : `${groups} ${noun}, ${total} ${processes} running`);
    } else {
        setText(controls.summary, filtered ? `Showing ${shown} of ${total} ${processes}` : `${total} ${processes} running`);
    }
    const counts = levelCounts(state.items);
    for (const option of controls.risk.options) {
        const base = option.dataset.label ?? (option.dataset.label = option.textContent);
        setText(option, option.value === 'all' ? `${base} (${total})` : `${base} (${counts[option.value] ?? 0})`);
    }
    controls.empty.hidden = shown > 0 || !state.loaded || state.view === 'apps';
    if (shown === 0) {
        setText(controls.empty, total === 0 ? 'No processes are listed.' : 'No process matches the search and risk filter.');
    }
}

function osOf() {
    return state.about?.os === 'windows' ? 'windows' : 'linux';
}

function showApps() {
    const needle = state.query.trim().toLowerCase();
    const shown = state.groups.filter((group) => groupMatches(group, needle));
    const sections = sectionsOf(shown, osOf());
    appsView.render({ sections, history, now: Date.now(), about: state.about, folded: state.folded });
    const noun = osOf() === 'windows' ? 'apps and processes' : 'programs';
    showSummary(shown.length, noun, needle !== '');
}

function showTable() {
    const view = viewOf(state.items, state);
    table.setItems(view);
    showSummary(view.length, 'processes', state.query.trim() !== '' || state.risk !== 'all');
}

function showView() {
    const apps = state.view === 'apps';
    controls.apps.hidden = !apps;
    controls.wrap.hidden = apps;
    controls.riskField.hidden = apps;
    controls.resetOrder.hidden = apps || state.sort === null;
    controls.viewApps.setAttribute('aria-pressed', String(apps));
    controls.viewProcesses.setAttribute('aria-pressed', String(!apps));
    setText(controls.hint, apps
        ? 'Tip: use ↑ ↓ to move through the list, → for details, Enter or Delete to close or end the selected application.'
        : 'Tip: use ↑ ↓ to move through the list, → for details, Enter or Delete to end the selected process.');
    if (apps) showApps();
    else showTable();
}

// The timing entry lets a benchmark observe each refresh; only the latest one is kept.
function applyListing(records, facts) {
    performance.clearMarks('listing-apply-start');
    performance.clearMeasures('listing-apply');
    performance.mark('listing-apply-start');
    state.items = itemsOf(records, state.byKey);
    state.byKey = new Map(state.items.map((item) => [item.key, item]));
    for (const key of details.keys()) {
        if (!state.byKey.has(key)) details.delete(key);
    }
    if (facts) state.facts = factsByKey(facts);
    state.groups = groupsOf(state.items, state.facts, osOf());
    recordSamples(history, state.groups, Date.now());
    state.loaded = true;
    state.updatedAt = new Date();
    culprit.show(state.groups, history, state.about);
    showView();
    performance.measure('listing-apply', 'listing-apply-start');
}

// While updates are paused the rows stay, but a process that has ended is marked so.
function markGone(records) {
    const present = new Set(itemsOf(records).map((item) => item.key));
    let changed = false;
    for (const item of state.items) {
        if (!item.gone && !present.has(item.key)) {
            item.gone = true;
            changed = true;
        }
    }
    if (changed) showView();
}

function checkWatches(records, facts) {
    if (watches.length === 0) return;
    const items = itemsOf(records);
    const factMap = facts ? factsByKey(facts) : state.facts;
    const now = Date.now();
    for (const watch of [...watches]) {
        for (const event of assess(watch, items, factMap, now)) {
            const tone = event.kind === 'closed' ? 'success' : 'warning';
            const offerEnd = event.kind === 'still-open' && watch.action === 'close';
            const action = offerEnd ? { label: 'End…', run: () => endAfterClose(watch) } : null;
            announce(watchMessage(watch, event, state.about?.termination), tone, action);
        }
        if (watch.done) watches.splice(watches.indexOf(watch), 1);
    }
}

function endAfterClose(watch) {
    const group = state.groups.find((g) => g.key === watch.rootKey);
    if (group) openEnd(groupTarget(group));
}

let timer = 0;
let inFlight = null;

// force: the user asked for this listing, so it is shown even while updates are paused.
async function refresh(force) {
    if (state.dialogOpen) return;
    try {
        // The service answers the facts from its latest listing, so they come after it.
        const records = await fetchProcesses();
        const facts = await fetchFacts();
        if (!state.online) announce('Corvane is reachable again.', 'success');
        state.online = true;
        if (!state.about) await loadAbout();
        if (state.dialogOpen) return;
        if (force || !state.paused) applyListing(records, facts);
        else markGone(records);
        checkWatches(records, facts);
    } catch {
        if (state.online) announce('Corvane cannot be reached. The list will update again once it answers.', 'error');
        state.online = false;
    } finally {
        showRefreshState();
    }
}

// One listing at a time; a request for a sooner refresh joins or follows the one in flight.
async function tick(force = false) {
    clearTimeout(timer);
    if (!inFlight) inFlight = refresh(force).finally(() => { inFlight = null; });
    await inFlight;
    clearTimeout(timer);
    timer = setTimeout(tick, watches.length > 0 ? WATCH_REFRESH_MS : REFRESH_MS);
}

function refreshSoon(delay) {
    clearTimeout(timer);
    timer = setTimeout(tick, delay);
}

// After a refusal the process under that pid is looked at afresh; when the search or the risk
// filter hides it, they are cleared so it shows, rather than it being called gone.
async function review(item) {
    await inFlight;
    await tick(true);
    const again = state.items.find((other) => other.record.pid === item.record.pid);
    if (again && !focusKey(keyInView(again))) {
        setQuery('');
        state.risk = 'all';
        controls.risk.value = 'all';
        remember();
        showView();
    }
    if (again && focusKey(keyInView(again))) {
        announce(`The list is up to date. Review ${processLabel(again.record)} again before ending it.`, 'info');
        return;
    }
    announce(`${processLabel(item.record)} is no longer in the list.`, 'info');
    controls.search.focus();
}

function setSort(column) {
    const current = state.sort;
    const first = columnOf(column).sort.first;
    if (!current || current.column !== column) state.sort = { column, direction: first };
    else if (current.direction === first) state.sort = { column, direction: first === 'asc' ? 'desc' : 'asc' };
    else state.sort = null;
    remember();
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
    controls.resetOrder.hidden = state.sort === null || state.view === 'apps';
}

function showPaused() {
    controls.pause.setAttribute('aria-pressed', String(state.paused));
    setText(controls.pause, state.paused ? 'Resume updates' : 'Pause updates');
    showRefreshState();
}

function setQuery(text) {
    controls.search.value = text;
    state.query = text;
}

function setView(view) {
    state.view = view;
    remember();
    showView();
}

let searchTimer = 0;
function applySearch() {
    clearTimeout(searchTimer);
    state.query = controls.search.value;
    controls.wrap.scrollTop = 0;
    remember();
    showView();
}
controls.search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(applySearch, 120);
});
// Enter or ↓ from the search box goes to the first result.
controls.search.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    applySearch();
    if (state.view === 'apps') appsView.focusFirst();
    else table.focusFirst();
});
controls.risk.addEventListener('change', () => {
    state.risk = controls.risk.value;
    controls.wrap.scrollTop = 0;
    remember();
    showView();
});
controls.pause.addEventListener('click', () => {
    state.paused = !state.paused;
    remember();
    showPaused();
    if (!state.paused) refreshSoon(0);
});
controls.resetOrder.addEventListener('click', () => {
    state.sort = null;
    remember();
    showSort();
    showView();
});
controls.viewApps.addEventListener('click', () => setView('apps'));
controls.viewProcesses.addEventListener('click', () => setView('processes'));
for (const th of document.querySelectorAll('th[data-column]')) {
    th.querySelector('button').addEventListener('click', () => setSort(th.dataset.column));
}

async function loadAbout() {
    state.about = await fetchAbout();
    controls.admin.hidden = state.about?.elevated !== true;
}

setQuery(state.query);
controls.risk.value = state.risk;
showPaused();
showSort();
showView();
startHealth();
startAutostart(announce);
loadAbout().finally(() => tick(true));
