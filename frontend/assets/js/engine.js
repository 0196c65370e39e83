// The page's model of the machine, away from the DOM: it parses each listing and its facts,
// groups applications, keeps their histories, follows the watches after a Close or an End, and
// works out what each view shows. It runs in a worker (engine-worker.js), so the page's main
// thread only patches what changed in the rows in view.
//
// Messages in (from main.js):
//   { type: 'about', about }                          GET /about
//   { type: 'params', params, resort }                 what the views show (settings.js's fields)
//   { type: 'hold', table, apps }                      keep the order of that view as it is
//   { type: 'watch', watch: { id, action, title, keys, since } }
//   { type: 'refresh', seq, now, commit }             read a listing and its facts (load())
// Messages out:
//   { type: 'listing', seq, upserts, removed, figures, view, events, watching }   a committed listing
//   { type: 'gone', seq, ids, events, watching }      a listing seen while updates are paused
//   { type: 'view', seq, view }                        after 'params'
//   { type: 'unreachable', seq } / { type: 'invalid', seq }   no listing, or one that is no array
//
// The worker reads the listing itself: receiving megabytes of JSON costs the thread that fetches
// them more than parsing them does.
import { appColumnOf, groupMatches, groupsOf, lookAlikes, sectionsOf, sortGroups } from './apps.js';
import { columnOf } from './columns.js';
import { culpritOf, recordSamples, sparkPoints } from './history.js';
import { factsByKey, heldOrder, isSystem, itemsOf, levelCounts, orderOf, viewOf } from './listing.js';
import { levelOf } from './risk.js';
import { assess, startWatch } from './watch.js';

const SHOWN_AT_FIRST = 100;
const SPARK_W = 90;
const SPARK_H = 24;
const FIGURES = ['cpu', 'mem', 'bytes', 'priv', 'read', 'write'];

// What the main thread keeps of an item; figures travel apart, every listing, in typed arrays.
function wire(item) {
    return {
        id: item.id,
        key: item.key,
        record: item.record,
        kind: item.kind,
        self: item.self,
        parentId: item.parent?.id ?? null,
        windows: item.windows.length,
        hung: item.hung,
        stopped: item.stopped,
        growing: item.growing,
        ...Object.fromEntries(FIGURES.map((name) => [name, item[name]])),
    };
}

// The texts and links of an item the main thread shows; a change in any of them sends it again.
function signature(item) {
    const r = item.record;
    return [r.name, r.executable, r.username, r.risk_level, r.risk_msg, r.confidence, r.critical, item.kind,
        item.self, item.parent?.id, item.windows.length, item.hung, item.stopped].join('\u0000');
}

function figuresOf(items) {
    const n = items.length;
    const figures = { ids: new Int32Array(n), growing: new Uint8Array(n) };
    for (const name of FIGURES) figures[name] = new Float64Array(n);
    items.forEach((item, i) => {
        figures.ids[i] = item.id;
        figures.growing[i] = item.growing ? 1 : 0;
        for (const name of FIGURES) figures[name][i] = item[name] ?? NaN;
    });
    return figures;
}

export function transferables(message) {
    const figures = message.figures;
    const list = figures ? Object.values(figures).map((array) => array.buffer) : [];
    if (message.view?.table) list.push(message.view.table.buffer);
    return list;
}

// post(message, transfer): to the main thread; load(): { records, facts } of GET /processes and
// GET /process-facts, throwing when the listing cannot be had (records null: not JSON).
export function createEngine(post, load) {
    let about = null;
    let items = [];
    let byKey = new Map();
    let groups = [];
    let lookAlike = new Set();
    let nextId = 1;
    let watchingSince = null;
    let now = 0;
    const history = new Map();
    const sent = new Map();
    const watches = [];
    let params = { view: 'apps', query: '', risk: 'all', sort: null, appsSort: null, folded: {}, showAll: [] };
    const hold = { table: false, apps: false };
    let tableOrder = null;
    let appOrders = new Map();

    const os = () => (about?.os === 'windows' ? 'windows' : 'linux');
    const newId = () => nextId++;

    function groupWire(group) {
        const record = group.root.record;
        return {
            key: group.key,
            rootId: group.root.id,
            memberIds: group.members.map((member) => member.id),
            title: group.title,
            name: group.name,
            description: group.description,
            company: group.company,
            executable: group.executable,
            section: group.section,
            kind: group.root.kind,
            self: group.root.self,
            tone: record.critical === true ? 'critical' : levelOf(record.risk_level).tone,
            pid: record.pid,
            showPid: lookAlike.has(group.key),
            windows: group.windows,
            hung: group.hung,
            stopped: group.stopped,
            cpu: group.cpu,
            mem: group.mem,
            bytes: group.bytes,
            priv: group.priv,
            disk: group.disk,
            growing: group.growing,
            offersEnd: group.offersEnd,
            canClose: group.canClose,
            spark: group.root.kind === 'idle' ? '' : sparkPoints(history.get(group.key), now, SPARK_W, SPARK_H),
        };
    }

    function culprit() {
        if (watchingSince === null) return null;
        const candidates = groups.filter((group) => !isSystem(group.root) && !group.root.self);
        const found = culpritOf(candidates, history, now, watchingSince);
        const group = found.group ?? found.leader?.group ?? null;
        return {
            state: found.state,
            reason: found.reason ?? found.leader?.reason ?? null,
            value: found.value ?? found.leader?.value ?? null,
            seconds: found.seconds ?? null,
            group: group ? groupWire(group) : null,
        };
    }

    // Rows already shown keep their places while the user points at the list or has a row
    // focused, where the order follows figures that change; a sort the user asked for starts
    // afresh, and one by a fixed text never moves a row anyway.
    const moves = (sort, columnOfKey) => !sort || columnOfKey(sort.column)?.sort?.live === true;

    function tableView() {
        let list = viewOf(items, params);
        if (hold.table && moves(params.sort, columnOf)) list = heldOrder(list, tableOrder);
        tableOrder = orderOf(list);
        return { table: Int32Array.from(list, (item) => item.id), shown: list.length };
    }

    function appsView(found) {
        const named = found?.group && found.state !== 'calm' ? found.group : null;
        const needle = params.query.trim().toLowerCase();
        const matched = groups.filter((group) => groupMatches(group, needle));
        const sections = sectionsOf(namedFirst(sortGroups(matched, params.appsSort), named), os());
        const orders = new Map();
        const apps = sections.map((section) => {
            const folded = params.folded[section.key] === true;
            const held = hold.apps && moves(params.appsSort, appColumnOf);
            const list = held ? heldOrder(section.groups, appOrders.get(section.key)) : section.groups;
            orders.set(section.key, orderOf(list));
            const limit = params.showAll.includes(section.key) ? Infinity : SHOWN_AT_FIRST;
            const holds = named && named.section === section.key ? { title: named.title, reason: found.reason } : null;
            const empty = params.query.trim() !== '' ? 'Nothing here matches the search.'
                : os() === 'windows' ? 'No app has a window open now.' : 'No program is running.';
            return {
                key: section.key,
                title: section.title,
                count: section.groups.length,
                empty: section.groups.length === 0 ? empty : '',
                cpu: section.cpu,
                mem: section.mem,
                bytes: section.bytes,
                folded,
                holds,
                groups: folded ? [] : list.slice(0, limit).map(groupWire),
            };
        });
        appOrders = orders;
        return { apps, shown: matched.length };
    }

    // In the order the page chooses (no sort asked for), the program the line at the top names
    // leads its section, whatever figure it was named by.
    function namedFirst(list, named) {
        if (!named || params.appsSort) return list;
        const index = list.findIndex((group) => group.key === named.key);
        return index <= 0 ? list : [list[index], ...list.slice(0, index), ...list.slice(index + 1)];
    }

    function view() {
        const found = culprit();
        const shown = params.view === 'processes' ? tableView() : appsView(found);
        return {
            table: null,
            apps: null,
            ...shown,
            culprit: found,
            counts: { total: items.length, groups: groups.length, levels: levelCounts(items) },
            os: os(),
        };
    }

    function groupOfKey(key, within) {
        return within.find((group) => group.members.some((member) => member.key === key)) ?? null;
    }

    // Events carry what the page needs to act on them, also for processes it has not listed.
    function eventsOf(listed, listedGroups) {
        const out = [];
        for (const watch of [...watches]) {
            for (const event of assess(watch, listed, now)) {
                const payload = { watchId: watch.id, kind: event.kind, hung: event.hung ?? false };
                if (event.item) {
                    payload.item = wire(event.item);
                    const group = groupOfKey(event.item.key, listedGroups());
                    payload.section = group?.section ?? null;
                }
                if (event.starter) {
                    payload.starter = wire(event.starter);
                    const group = groupOfKey(event.starter.key, listedGroups());
                    payload.starterGroup = group ? { ...groupWire(group), members: group.members.map(wire) } : null;
                }
                if (event.remaining) payload.remaining = event.remaining.map((item) => item.id);
                if (event.kind === 'closed' && watch.action === 'end') watchingSince = now;
                out.push(payload);
            }
            if (watch.done) watches.splice(watches.indexOf(watch), 1);
        }
        return out;
    }

    function commit(next) {
        const keep = new Set(next.map((item) => item.id));
        const removed = items.filter((item) => !keep.has(item.id)).map((item) => item.id);
        for (const id of removed) sent.delete(id);
        const upserts = [];
        for (const item of next) {
            const sig = signature(item);
            if (sent.get(item.id) === sig) continue;
            sent.set(item.id, sig);
            upserts.push(wire(item));
        }
        items = next;
        byKey = new Map(items.map((item) => [item.key, item]));
        groups = groupsOf(items, os(), about?.close === true);
        lookAlike = lookAlikes(groups);
        recordSamples(history, groups, now);
        watchingSince ??= now;
        return { upserts, removed };
    }

    async function refresh({ seq, commit: apply, now: asked }) {
        let loaded;
        try {
            loaded = await load();
        } catch {
            post({ type: 'unreachable', seq });
            return;
        }
        if (!Array.isArray(loaded.records)) {
            post({ type: 'invalid', seq });
            return;
        }
        now = asked;
        const next = itemsOf(loaded.records, factsByKey(loaded.facts), { previous: byKey, selfPid: about?.pid ?? null, newId });
        if (!apply) {
            const present = new Set(next.map((item) => item.key));
            const ids = items.filter((item) => !present.has(item.key)).map((item) => item.id);
            let nextGroups = null;
            const events = eventsOf(next, () => (nextGroups ??= groupsOf(next, os(), about?.close === true)));
            post({ type: 'gone', seq, ids, events, watching: watches.map((w) => w.id) });
            return;
        }
        const changes = commit(next);
        const events = eventsOf(items, () => groups);
        const message = { type: 'listing', seq, ...changes, figures: figuresOf(items), view: view(), events, watching: watches.map((w) => w.id) };
        post(message, transferables(message));
    }

    // Answers a promise for a refresh, which reads the service first.
    function handle(message) {
        switch (message.type) {
        case 'about':
            about = message.about;
            break;
        case 'params': {
            params = { ...params, ...message.params };
            if (message.resort) {
                tableOrder = null;
                appOrders = new Map();
            }
            const shown = view();
            post({ type: 'view', seq: message.seq, view: shown }, transferables({ view: shown }));
            break;
        }
        case 'hold':
            hold.table = message.table === true;
            hold.apps = message.apps === true;
            break;
        case 'watch': {
            const members = message.watch.keys.map((key) => byKey.get(key)).filter(Boolean);
            if (members.length > 0) watches.push(startWatch({ ...message.watch, members, listed: items }));
            break;
        }
        case 'refresh':
            return refresh(message);
        default:
            break;
        }
        return undefined;
    }

    return { handle };
}
