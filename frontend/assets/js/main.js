// The page's wiring: the refresh loop, the two views, the controls, and what the page says after
// a Close, an End or a Restart. The model (engine.js) runs in a worker; this thread keeps the
// items it shows, patches them with each listing's changes, and draws the rows in view.
import { fetchAbout } from './api.js';
import { appColumnOf } from './apps.js';
import { createAppsView } from './apps-view.js';
import { startAutostart } from './autostart.js';
import { buildHead, columnOf, PROTECTED_WHY } from './columns.js';
import { createCulprit } from './culprit.js';
import { createDetails } from './details.js';
import { createEndDialog } from './dialog.js';
import { byId, setText } from './dom.js';
import { clockText, processLabel, textOf } from './format.js';
import { startFollowUps } from './follow-up.js';
import { startHealth } from './health.js';
import { offersEnd } from './listing.js';
import { createNotice } from './notice.js';
import { loadSettings, saveSettings } from './settings.js';
import { createStore } from './store.js';
import { createTable } from './table.js';
import { foreign } from './text.js';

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
const state = {
    ...loadSettings(globalThis.localStorage),
    showAll: [],
    about: null,
    loaded: false,
    online: true,
    dialogOpen: false,
    updatedAt: null,
    shown: null,
};
const store = createStore();
const announce = createNotice();

// The model's worker, asked one listing at a time; each answer settles the request of its seq.
const engine = new Worker('/assets/js/engine-worker.js', { type: 'module' });
const waiting = new Map();
let seq = 0;
function ask(message, transfer = []) {
    seq += 1;
    const id = seq;
    engine.postMessage({ ...message, seq: id }, transfer);
    return new Promise((resolve) => waiting.set(id, resolve));
}
engine.addEventListener('message', (event) => {
    const message = event.data;
    if (message.type === 'view') showEngineView(message.view);
    waiting.get(message.seq)?.(message);
    waiting.delete(message.seq);
});

function params() {
    const { view, query, risk, sort, appsSort, folded, showAll } = state;
    return { view, query, risk, sort, appsSort, folded, showAll };
}

function sendParams(resort = false) {
    engine.postMessage({ type: 'params', params: params(), resort });
}

const details = createDetails({
    onLoaded: (key) => {
        if (state.view === 'apps') appsView.refill(key);
        else table.refresh();
    },
    onSwitch: (item, entry, enabled) => followUps.switchStartup(item, entry, enabled),
    labelled: () => state.about?.os === 'windows',
});

buildHead(byId('process-table'));
const table = createTable({
    wrap: controls.wrap,
    table: byId('process-table'),
    tbody: byId('rows'),
    fillDetails: (list, item) => details.fillProcess(list, item),
    onOpen: (key) => {
        const item = store.byKey(key);
        if (item) openEnd(processTarget(item));
    },
});
const appsView = createAppsView({
    container: controls.apps,
    fillDetails: (list, group) => details.fillGroup(list, group, store.membersOf(group)),
    onAction: (group, action) => {
        if (action !== 'toggle') {
            openEnd(groupTarget(group, action));
            return;
        }
        appsView.toggle(group.key);
        appsView.refill(group.key);
    },
    onSort: (column) => setAppsSort(column),
    onFold: (key, fold) => {
        state.folded = { ...state.folded, [key]: fold };
        remember();
        sendParams();
    },
    onShowAll: (key) => {
        state.showAll = [...state.showAll, key];
        sendParams();
    },
});
const culprit = createCulprit({
    onAction: (group, action) => openEnd(groupTarget(group, action)),
    sectionTitle: (key) => state.shown?.apps?.find((s) => s.key === key)?.title ?? sectionTitleOf(key),
    folded: (key) => state.view === 'processes' || state.folded[key] === true,
});

function sectionTitleOf(key) {
    const windows = state.about?.os === 'windows';
    return { apps: windows ? 'Apps' : 'Programs', background: 'Background processes', system: windows ? 'Windows processes' : 'System processes' }[key];
}

const dialog = createEndDialog({
    about: () => state.about,
    onOpened: () => {
        state.dialogOpen = true;
        showRefreshState();
    },
    onRequested: (target, action, message, members) => followUps.requested(target, action, message, members),
    onClosed: (target, outcome, action) => {
        state.dialogOpen = false;
        showRefreshState();
        if (outcome === 'review') {
            review(target.members[0]);
            return;
        }
        // After an End the focus goes on to the next row, as the ended one is about to leave.
        const view = state.view === 'apps' ? appsView : table;
        const leaving = new Set([target.key, ...target.members.map((member) => member.key)]);
        const next = action === 'end' ? view.neighbourOf(target.key, leaving) : null;
        if (!focusKey(next ?? target.key) && action === 'end') controls.search.focus();
        refreshSoon(outcome === 'requested' ? 0 : 300);
    },
});

const followUps = startFollowUps({
    announce,
    store,
    post: (message) => engine.postMessage(message),
    about: () => state.about,
    openEnd: (target) => openEnd(target),
    targetOf: (members, title, options) => targetOf(members, title, options),
    details,
    place: (key) => (key && state.view === 'apps' && state.folded[key] === true
        ? ` It is listed under ${sectionTitleOf(key)}, which is folded.` : ''),
});

// The processes that `members` started, and theirs, that are not members themselves.
function childrenOf(members) {
    const inside = new Set(members.map((member) => member.id));
    const found = [];
    let frontier = [...inside];
    while (frontier.length > 0) {
        const next = store.childrenOf(frontier).filter((child) => !inside.has(child.id));
        for (const child of next) inside.add(child.id);
        found.push(...next);
        frontier = next.map((child) => child.id);
    }
    return found;
}

function targetOf(members, title, { key = members[0].key, canClose = false, hung = false, mode = 'end' } = {}) {
    const label = members.length > 1 ? [foreign(title)] : [foreign(title), ` (PID ${textOf(members[0].record.pid, '?')})`];
    return { key, title, label, members, children: childrenOf(members), canClose, hung, mode };
}

function processTarget(item) {
    return { ...targetOf([item], textOf(item.record.name, 'unknown')), label: processLabel(item.record) };
}

function groupTarget(group, mode) {
    const members = store.membersOf(group);
    return targetOf(members.length ? members : [], group.title, { key: group.key, canClose: group.canClose, hung: group.hung, mode });
}

// A process that ended while updates were paused keeps its row, but says so and offers no End.
function openEnd(target) {
    if (target.members.length === 0) return;
    const root = target.members[0];
    if (!target.members.some(offersEnd)) {
        const why = {
            idle: 'The System Idle Process is the processors\' idle time, not a program: there is nothing to end.',
            kernel: 'This is a kernel thread, a part of Linux itself rather than a program: there is nothing to end.',
        };
        const own = root.protected ? PROTECTED_WHY : 'This is Corvane itself, the program showing this page: it does not end itself.';
        announce(why[root.kind] ?? own, 'info');
        return;
    }
    const live = target.members.filter((member) => !member.gone);
    if (live.length === 0) {
        announce([target.label, ' has already ended.'], 'info');
        return;
    }
    dialog.open({ ...target, members: live });
}

// The row that shows an item: its own in the process table, its application's in the other view.
function keyInView(item) {
    if (state.view !== 'apps') return item.key;
    for (const section of state.shown?.apps ?? []) {
        const group = section.groups.find((g) => g.memberIds.includes(item.id));
        if (group) return group.key;
    }
    return null;
}

function focusKey(key) {
    if (!key) return false;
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

function showSummary(view) {
    const { total, groups, levels } = view.counts;
    const processes = total === 1 ? 'process' : 'processes';
    const apps = state.view === 'apps';
    const filtered = state.query.trim() !== '' || (!apps && state.risk !== 'all');
    if (apps) {
        // Where every process is an entry of its own, the two counts would say one number twice.
        const noun = view.os === 'windows' ? 'apps and processes' : 'programs';
        const of = groups === total ? `${total} ${processes}` : `${groups} ${noun}, ${total} ${processes}`;
        setText(controls.summary, filtered ? `Showing ${view.shown} of ${of}` : `${of} running`);
    } else {
        setText(controls.summary, filtered ? `Showing ${view.shown} of ${total} ${processes}` : `${total} ${processes} running`);
    }
    for (const option of controls.risk.options) {
        const base = option.dataset.label ?? (option.dataset.label = option.textContent);
        setText(option, option.value === 'all' ? `${base} (${total})` : `${base} (${levels[option.value] ?? 0})`);
    }
    controls.empty.hidden = view.shown > 0 || !state.loaded || apps;
    if (view.shown === 0) {
        setText(controls.empty, total === 0 ? 'No processes are listed.' : 'No process matches the search and risk filter.');
    }
}

function drawView() {
    const view = state.shown;
    if (!view) return;
    if (view.table && state.view === 'processes') table.setItems(store.itemsOf(view.table));
    if (view.apps && state.view === 'apps') {
        for (const section of view.apps) {
            for (const group of section.groups) group.gone = group.memberIds.every((id) => store.get(id)?.gone === true);
        }
        appsView.render(view.apps, state.appsSort);
    }
    culprit.show(view.culprit);
    showSummary(view);
}

// A view the engine computed; one for the other view than the one on screen waits for its own.
function showEngineView(view) {
    if ((state.view === 'apps') !== (view.apps !== null)) return;
    state.shown = view;
    drawView();
}

function showMode() {
    const apps = state.view === 'apps';
    controls.apps.hidden = !apps;
    controls.wrap.hidden = apps;
    controls.riskField.hidden = apps;
    controls.resetOrder.hidden = apps || state.sort === null;
    controls.viewApps.setAttribute('aria-pressed', String(apps));
    controls.viewProcesses.setAttribute('aria-pressed', String(!apps));
    setText(controls.hint, apps
        ? 'Tip: ↑ ↓ move between rows, → and ← show and hide details, Delete opens End… and Enter opens Close… (End… for a program without a window).'
        : 'Tip: ↑ ↓ move between rows, → and ← show and hide details, Enter or Delete opens End… for the selected process.');
}

// The timing entry lets a benchmark observe each refresh's main-thread work (only the latest one
// is kept), and the count on the page's root lets its tests wait for the next listing.
let listings = 0;
function applyListing(answer) {
    performance.clearMarks('listing-apply-start');
    performance.clearMeasures('listing-apply');
    performance.mark('listing-apply-start');
    store.apply(answer);
    details.keep((key) => store.byKey(key) !== undefined);
    state.loaded = true;
    state.updatedAt = new Date();
    showEngineView(answer.view);
    listings += 1;
    document.documentElement.dataset.listings = String(listings);
    performance.measure('listing-apply', 'listing-apply-start');
}

// While updates are paused the rows stay, but a process that has ended is marked so.
function markGone(ids) {
    if (store.markGone(ids)) drawView();
}

let timer = 0;
let inFlight = null;

// force: the user asked for this listing, so it is shown even while updates are paused.
async function refresh(force) {
    if (state.dialogOpen) return;
    try {
        if (!state.about) await loadAbout();
        const answer = await ask({ type: 'refresh', now: Date.now(), commit: force || !state.paused });
        if (answer.type === 'unreachable' || answer.type === 'invalid') throw new Error(`the listing: ${answer.type}`);
        if (!state.online) announce('Corvane is reachable again.', 'success');
        state.online = true;
        if (answer.type === 'failed') return;
        if (answer.type === 'listing') applyListing(answer);
        else markGone(answer.ids);
        followUps.handle(answer.events, answer.watching);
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
    timer = setTimeout(tick, followUps.watching() ? WATCH_REFRESH_MS : REFRESH_MS);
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
    let again = store.findPid(item.record.pid);
    if (again && !focusKey(keyInView(again))) {
        setQuery('');
        state.risk = 'all';
        controls.risk.value = 'all';
        remember();
        await tick(true);
        again = store.findPid(item.record.pid);
    }
    if (again && focusKey(keyInView(again))) {
        announce(['The list is up to date. Review ', processLabel(again.record), ' again before ending it.'], 'info');
        return;
    }
    announce([processLabel(item.record), ' is no longer in the list.'], 'info');
    controls.search.focus();
}

// A heading's first click sorts its way, the second the other way, the third goes back to the
// busiest first.
function nextSort(current, column, first) {
    if (!current || current.column !== column) return { column, direction: first };
    if (current.direction === first) return { column, direction: first === 'asc' ? 'desc' : 'asc' };
    return null;
}

function setSort(column) {
    state.sort = nextSort(state.sort, column, columnOf(column).sort.first);
    remember();
    showSort();
    sendParams(true);
}

function setAppsSort(column) {
    state.appsSort = nextSort(state.appsSort, column, appColumnOf(column).sort.first);
    remember();
    sendParams(true);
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
    sendParams();
}

function setView(view) {
    state.view = view;
    remember();
    showMode();
    sendParams();
}

// The order holds still while the pointer is over a list or one of its rows has the focus.
function holdWhileUsed(node, rowSelector) {
    let pointer = false;
    let focused = false;
    const send = () => engine.postMessage({ type: 'hold', table: holds.table(), apps: holds.apps() });
    node.addEventListener('pointerenter', () => { pointer = true; send(); });
    node.addEventListener('pointerleave', () => { pointer = false; send(); });
    node.addEventListener('focusin', (event) => { focused = event.target.closest(rowSelector) !== null; send(); });
    node.addEventListener('focusout', (event) => {
        if (!node.contains(event.relatedTarget)) focused = false;
        send();
    });
    return () => pointer || focused;
}
const holds = {};
holds.table = holdWhileUsed(controls.wrap, 'tr.proc');
holds.apps = holdWhileUsed(controls.apps, '.app');

let searchTimer = 0;
function applySearch() {
    clearTimeout(searchTimer);
    state.query = controls.search.value;
    controls.wrap.scrollTop = 0;
    remember();
    sendParams();
}
controls.search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(applySearch, 120);
});
// Enter or ↓ from the search box goes to the first result, once the view has it.
controls.search.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    applySearch();
    await ask({ type: 'params', params: params() });
    if (state.view === 'apps') appsView.focusFirst();
    else table.focusFirst();
});
controls.risk.addEventListener('change', () => {
    state.risk = controls.risk.value;
    controls.wrap.scrollTop = 0;
    remember();
    sendParams();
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
    sendParams(true);
});
controls.viewApps.addEventListener('click', () => setView('apps'));
controls.viewProcesses.addEventListener('click', () => setView('processes'));
for (const th of document.querySelectorAll('th[data-column]')) {
    th.querySelector('button').addEventListener('click', () => setSort(th.dataset.column));
}

async function loadAbout() {
    state.about = await fetchAbout();
    controls.admin.hidden = state.about?.elevated !== true;
    engine.postMessage({ type: 'about', about: state.about });
}

controls.search.value = state.query;
controls.risk.value = state.risk;
showPaused();
showSort();
showMode();
sendParams();
startHealth();
startAutostart(announce);
loadAbout().finally(() => tick(true));
