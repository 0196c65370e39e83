// Processes gathered into applications: a process that owns windows together with its
// descendants, and elsewhere a program together with the processes of the same program it
// started. The service gives each process's parent and windows; the page joins them by identity.
import { textOf } from './format.js';
import { isIdle, isSystem } from './kinds.js';
import { recordKey } from './listing.js';

const SECTIONS = {
    windows: [
        { key: 'apps', title: 'Apps' },
        { key: 'background', title: 'Background processes' },
        { key: 'system', title: 'Windows processes' },
    ],
    linux: [
        { key: 'apps', title: 'Programs' },
        { key: 'background', title: 'Background processes' },
        { key: 'system', title: 'System processes' },
    ],
};

// Facts by process identity; a fact for an earlier process under the same pid is no fact of this one.
export function factsByKey(facts) {
    const map = new Map();
    if (!Array.isArray(facts)) return map;
    for (const fact of facts) {
        if (fact && typeof fact === 'object') map.set(recordKey(fact), fact);
    }
    return map;
}

function windowsOf(fact) {
    return Array.isArray(fact?.windows) ? fact.windows : [];
}

function programOf(record) {
    const executable = textOf(record.executable).toLowerCase();
    return executable === '' ? `name:${textOf(record.name).toLowerCase()}` : executable;
}

// The parent as listed now; the service names a parent only when it started before the child.
export function parentOf(item, facts, byPid) {
    const pid = facts.get(item.key)?.parent_pid;
    if (typeof pid !== 'number' || pid === item.record.pid) return null;
    const parent = byPid.get(pid);
    return parent && !isIdle(parent.record) ? parent : null;
}

function mainWindow(windows) {
    return windows.find((w) => textOf(w?.title) !== '') ?? windows[0] ?? null;
}

function describe(root, members, facts, os) {
    const fact = facts.get(root.key) ?? {};
    const windows = windowsOf(fact);
    const main = mainWindow(windows);
    const description = textOf(fact.description);
    const name = textOf(root.record.name, 'unknown');
    let section = 'apps';
    if (isSystem(root.record) || isIdle(root.record)) section = 'system';
    else if (os === 'windows' && windows.length === 0) section = 'background';
    let cpu = 0;
    let mem = 0;
    for (const member of members) {
        if (!isIdle(member.record)) cpu += Number.isFinite(member.record.cpu) ? member.record.cpu : 0;
        mem += Number.isFinite(member.record.mem) ? member.record.mem : 0;
    }
    return {
        key: root.key,
        root,
        members,
        section,
        title: textOf(main?.title, description || name),
        name,
        description,
        company: textOf(fact.company),
        windows,
        hung: main?.hung === true,
        cpu: isIdle(root.record) ? root.record.cpu : cpu,
        mem,
        executable: textOf(root.record.executable),
    };
}

// items: the listing's items (key and record); os: "windows" or "linux". Groups come busiest
// first, with idle time last.
export function groupsOf(items, facts, os) {
    const byPid = new Map(items.map((item) => [item.record.pid, item]));
    const rootOf = new Map();
    function find(item, depth = 0) {
        const known = rootOf.get(item.key);
        if (known) return known;
        let root = item;
        const parent = depth < 256 ? parentOf(item, facts, byPid) : null;
        if (windowsOf(facts.get(item.key)).length === 0 && parent) {
            const above = find(parent, depth + 1);
            const aboveOwnsWindows = windowsOf(facts.get(above.key)).length > 0;
            if (aboveOwnsWindows || programOf(parent.record) === programOf(item.record)) root = above;
        }
        rootOf.set(item.key, root);
        return root;
    }
    const members = new Map();
    for (const item of items) {
        const root = find(item);
        if (!members.has(root.key)) members.set(root.key, { root, list: [] });
        const entry = members.get(root.key);
        if (item === root) entry.list.unshift(item);
        else entry.list.push(item);
    }
    const groups = [...members.values()].map(({ root, list }) => describe(root, list, facts, os));
    const idleLast = (g) => (isIdle(g.root.record) ? 1 : 0);
    return groups.sort((a, b) => idleLast(a) - idleLast(b) || b.cpu - a.cpu || b.mem - a.mem ||
        a.root.order - b.root.order);
}

export function sectionsOf(groups, os) {
    return (SECTIONS[os] ?? SECTIONS.linux).map((section) => ({
        ...section,
        groups: groups.filter((group) => group.section === section.key),
    }));
}

// The group a search matches: any member's name, pid, owner or file, or the window title.
export function groupMatches(group, needle) {
    if (needle === '') return true;
    if (group.title.toLowerCase().includes(needle) || group.description.toLowerCase().includes(needle)) return true;
    return group.members.some((member) => member.haystack.includes(needle));
}
