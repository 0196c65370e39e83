// What happened after a Close or an End: the listings that follow tell whether the program has
// gone, is still open, or was started again by another process. A termination or a close is only
// a request, so the page watches for a while and then says what it saw.
import { parentOf } from './apps.js';
import { textOf } from './format.js';

export const WATCH_MS = 15_000;

function programOf(record) {
    return textOf(record.executable).toLowerCase();
}

// action: "close" or "end"; members: the items the action was for; listed: every item of the
// listing the user acted on, so that only a process that came after it counts as a new copy.
export function startWatch({ action, title, members, listed, since }) {
    return {
        action,
        title,
        keys: new Set(members.map((member) => member.key)),
        listed: new Set(listed.map((item) => item.key)),
        rootKey: members[0].key,
        count: members.length,
        program: programOf(members[0].record),
        since,
        closed: false,
        done: false,
    };
}

// One step: returns what there is to say now, and marks the watch done when nothing more will be.
export function assess(watch, items, facts, now) {
    const events = [];
    if (watch.done) return events;
    const remaining = items.filter((item) => watch.keys.has(item.key));
    if (remaining.length === 0 && !watch.closed) {
        watch.closed = true;
        events.push({ kind: 'closed' });
    }
    // The same program file in a process that was not listed when the user acted.
    const again = watch.program === '' ? null : items.find((item) => !watch.listed.has(item.key) &&
        programOf(item.record) === watch.program);
    // A copy whose facts have not come yet is named once they have, while the watch lasts.
    const waiting = again && !facts.has(again.key) && now - watch.since < WATCH_MS;
    if (again && watch.closed && !waiting) {
        const byPid = new Map(items.map((item) => [item.record.pid, item]));
        const starter = parentOf(again, facts, byPid);
        events.push({ kind: 'started-again', item: again, by: starter ? textOf(starter.record.name, 'unknown') : '' });
        watch.done = true;
        return events;
    }
    if (now - watch.since < WATCH_MS) return events;
    watch.done = true;
    if (remaining.length > 0) {
        const root = remaining.find((item) => item.key === watch.rootKey);
        const windows = root ? facts.get(root.key)?.windows : null;
        const hung = Array.isArray(windows) && windows.some((w) => w?.hung === true);
        events.push({ kind: 'still-open', remaining, hung });
    }
    return events;
}

// termination: what the system's termination request does, from GET /about ("immediate" or
// "request"; anything else reads as a request).
export function watchMessage(watch, event, termination) {
    const seconds = WATCH_MS / 1000;
    const immediate = termination === 'immediate';
    const endNote = immediate ? 'End stops it at once, without saving' : 'End asks it to exit';
    switch (event.kind) {
    case 'closed':
        if (watch.action === 'close') return `${watch.title} has closed.`;
        return watch.count > 1 ? `${watch.title} has ended: all ${watch.count} of its processes are gone.` : `${watch.title} has ended.`;
    case 'started-again': {
        const pid = textOf(event.item.record.pid, '?');
        const by = event.by === '' ? 'started again' : `started again by ${event.by}`;
        return `${watch.title} ${by} (a new process of the same program, PID ${pid}).`;
    }
    case 'still-open':
        if (watch.action === 'close' && event.hung) {
            return `${watch.title} is still open and not responding, so it cannot answer the request to close. ${endNote}.`;
        }
        if (watch.action === 'close') {
            return `${watch.title} is still open after ${seconds} seconds. It may be asking whether to save your work: check its window. If it does not close, ${endNote.charAt(0).toLowerCase()}${endNote.slice(1)}.`;
        }
        if (immediate) {
            return `${watch.title} is still running after ${seconds} seconds, although Windows was asked to stop it at once. It may be waiting on the system; restarting the computer ends it.`;
        }
        return `${watch.title} is still running after ${seconds} seconds. It may be asking to save its work: check its window, then try again if needed.`;
    default:
        return '';
    }
}
