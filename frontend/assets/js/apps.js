// Processes gathered into applications: a process that owns windows together with its
// descendants, and elsewhere a program together with the processes of the same program it
// started; the sections they sit in, their summed figures, their order.
import { textOf } from './format.js';
import { diskOf, isSystem, offersEnd } from './listing.js';

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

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

// The applications view's sortable headings. sort.first: the direction of a first click;
// sort.live: the figure changes from one listing to the next.
export const APP_COLUMNS = [
    { key: 'name', title: 'Name', sort: { first: 'asc', text: (g) => g.title } },
    { key: 'cpu', title: 'CPU', unit: '% of one core', sort: { first: 'desc', live: true, number: (g) => g.cpu } },
    { key: 'mem', title: 'Memory', sort: { first: 'desc', live: true, number: (g) => g.bytes ?? g.mem } },
    { key: 'disk', title: 'Disk', unit: 'read + write', sort: { first: 'desc', live: true, number: (g) => g.disk ?? -1 } },
];

export function appColumnOf(key) {
    return APP_COLUMNS.find((column) => column.key === key) ?? null;
}

function programOf(item) {
    return item.program === '' ? `name:${textOf(item.record.name).toLowerCase()}` : item.program;
}

function mainWindow(windows) {
    return windows.find((w) => textOf(w.title) !== '') ?? windows[0] ?? null;
}

function sum(members, read) {
    let total = null;
    for (const member of members) {
        const value = read(member);
        if (value !== null) total = (total ?? 0) + value;
    }
    return total;
}

function sectionOf(root, os) {
    if (root.kind !== 'shell' && isSystem(root)) return 'system';
    return os === 'windows' && root.windows.length === 0 && root.kind !== 'shell' ? 'background' : 'apps';
}

function describe(root, members, os, canClose) {
    const main = mainWindow(root.windows);
    const name = textOf(root.record.name, 'unknown');
    const idle = root.kind === 'idle';
    return {
        key: root.key,
        root,
        members,
        section: sectionOf(root, os),
        title: idle ? 'System Idle Process' : textOf(main?.title, root.description || (root.kind === 'kernel' && members.length > 1 ? 'Kernel threads' : name)),
        name,
        description: root.description,
        company: root.company,
        windows: root.windows.length,
        hung: main?.hung === true,
        stopped: members.every((member) => member.stopped),
        cpu: idle ? root.cpu : sum(members, (m) => (m.kind === 'idle' ? null : m.cpu)) ?? 0,
        mem: sum(members, (m) => m.mem) ?? 0,
        bytes: sum(members, (m) => m.bytes),
        priv: sum(members, (m) => m.priv),
        disk: sum(members, diskOf),
        growing: members.some((member) => member.growing),
        offersEnd: members.some(offersEnd),
        canClose: canClose && root.windows.length > 0 && offersEnd(root),
        executable: textOf(root.record.executable),
    };
}

// The default order: busiest first, idle time last.
function busiestFirst(a, b) {
    const idleLast = (g) => (g.root.kind === 'idle' ? 1 : 0);
    return idleLast(a) - idleLast(b) || b.cpu - a.cpu || b.mem - a.mem || a.root.order - b.root.order;
}

// items: the listing's items (listing.js), parents linked; os: "windows" or "linux"; canClose:
// GET /about's close. Groups come busiest first.
export function groupsOf(items, os, canClose = false) {
    const rootOf = new Map();
    function find(item, depth = 0) {
        const known = rootOf.get(item.key);
        if (known) return known;
        let root = item;
        const parent = depth < 256 ? item.parent : null;
        if (item.windows.length === 0 && parent) {
            const above = find(parent, depth + 1);
            const kernel = item.kind === 'kernel' && parent.kind === 'kernel';
            if (kernel || above.windows.length > 0 || programOf(parent) === programOf(item)) root = above;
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
    const groups = [...members.values()].map(({ root, list }) => describe(root, list, os, canClose));
    return groups.sort(busiestFirst);
}

// sort: { column, direction } of APP_COLUMNS, or null for busiest first. Idle time stays last.
export function sortGroups(groups, sort) {
    const column = sort ? appColumnOf(sort.column)?.sort : null;
    if (!column) return [...groups].sort(busiestFirst);
    const sign = sort.direction === 'asc' ? 1 : -1;
    const idleLast = (g) => (g.root.kind === 'idle' ? 1 : 0);
    const compare = column.number ? (a, b) => sign * (column.number(a) - column.number(b))
        : (a, b) => sign * collator.compare(column.text(a), column.text(b));
    return [...groups].sort((a, b) => idleLast(a) - idleLast(b) || compare(a, b) || a.root.order - b.root.order);
}

// Each section with its groups and their summed figures.
export function sectionsOf(groups, os) {
    return (SECTIONS[os] ?? SECTIONS.linux).map((section) => {
        const own = groups.filter((group) => group.section === section.key);
        return {
            ...section,
            groups: own,
            cpu: sum(own, (g) => (g.root.kind === 'idle' ? null : g.cpu)) ?? 0,
            mem: sum(own, (g) => g.mem) ?? 0,
            bytes: sum(own, (g) => g.bytes),
        };
    });
}

// The group a search matches: any member's name, pid, owner or file, or the window title.
export function groupMatches(group, needle) {
    if (needle === '') return true;
    if (group.title.toLowerCase().includes(needle) || group.description.toLowerCase().includes(needle)) return true;
    return group.members.some((member) => member.haystack.includes(needle));
}

// Groups that would read the same in the list (same title and program) show their pid.
export function lookAlikes(groups) {
    const seen = new Map();
    for (const group of groups) {
        const look = `${group.title}\n${group.name}\n${group.description}`;
        seen.set(look, (seen.get(look) ?? 0) + 1);
    }
    return new Set(groups.filter((g) => seen.get(`${g.title}\n${g.name}\n${g.description}`) > 1).map((g) => g.key));
}
