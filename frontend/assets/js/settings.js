// The page's settings kept across reloads in the browser's own storage: the view, each view's
// sort, the search, the risk filter, paused updates and the folded sections.
import { appColumnOf } from './apps.js';
import { columnOf } from './columns.js';

const STORAGE_KEY = 'corvane.settings';
const VIEWS = ['apps', 'processes'];
const RISKS = ['all', 'CRITICAL', 'CAUTION', 'GENERALLY SAFE'];

export const DEFAULTS = Object.freeze({
    view: 'apps',
    sort: null,
    appsSort: null,
    query: '',
    risk: 'all',
    paused: false,
    folded: Object.freeze({ background: true, system: true }),
});

function sortOf(saved, columnOfKey) {
    if (!saved || !columnOfKey(saved.column)?.sort || !['asc', 'desc'].includes(saved.direction)) return null;
    return { column: saved.column, direction: saved.direction };
}

// Anything stored that this page would not have written falls back to the default.
export function parseSettings(text) {
    let stored = null;
    try {
        stored = JSON.parse(text);
    } catch {
        stored = null;
    }
    const s = stored && typeof stored === 'object' ? stored : {};
    const folded = { ...DEFAULTS.folded };
    for (const key of Object.keys(folded)) {
        if (typeof s.folded?.[key] === 'boolean') folded[key] = s.folded[key];
    }
    return {
        view: VIEWS.includes(s.view) ? s.view : DEFAULTS.view,
        sort: sortOf(s.sort, columnOf),
        appsSort: sortOf(s.appsSort, appColumnOf),
        query: typeof s.query === 'string' ? s.query.slice(0, 200) : DEFAULTS.query,
        risk: RISKS.includes(s.risk) ? s.risk : DEFAULTS.risk,
        paused: s.paused === true,
        folded,
    };
}

export function loadSettings(storage) {
    try {
        return parseSettings(storage?.getItem(STORAGE_KEY) ?? 'null');
    } catch {
        return parseSettings('null');
    }
}

// A browser that refuses storage (a private window, a full disk) keeps the settings for this visit.
export function saveSettings(storage, state) {
    const { view, sort, appsSort, query, risk, paused, folded } = state;
    try {
        storage?.setItem(STORAGE_KEY, JSON.stringify({ view, sort, appsSort, query, risk, paused, folded }));
    } catch {
        // nothing to do: the page works without storage
    }
}
