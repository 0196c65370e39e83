// What happened after a Close, an End or a Restart: the listings that follow tell whether the
// program has gone, is still open, or was started again by another process. A termination or a
// close is only a request, so the page watches for a while and then says what it saw; it says a
// program has ended only once a few listings passed without a new copy of it.
import { textOf } from './format.js';
import { foreign } from './text.js';

export const WATCH_MS = 15_000;
export const RESTART_CHECK_MS = 3_000;
const RESTART_CHECK_LISTINGS = 2;

// action: "close", "end" or "restart"; title: the message parts naming it; members: the items
// the action was for; listed: every item of the listing the user acted on, so that only a process
// that came after it counts as a new copy.
export function startWatch({ id = 0, action, title, members, listed, since }) {
    return {
        id,
        action,
        title,
        keys: new Set(members.map((member) => member.key)),
        listed: new Set(listed.map((item) => item.key)),
        rootKey: members[0].key,
        count: members.length,
        program: textOf(members[0].record.executable).toLowerCase(),
        since,
        goneAt: null,
        goneListings: 0,
        closedSaid: false,
        done: false,
    };
}

// One step over a listing's items (listing.js, parents linked): returns what there is to say now,
// and marks the watch done when nothing more will be.
export function assess(watch, items, now) {
    const events = [];
    if (watch.done) return events;
    const remaining = items.filter((item) => watch.keys.has(item.key));
    if (remaining.length === 0 && watch.goneAt === null) watch.goneAt = now;
    if (watch.goneAt !== null) watch.goneListings += 1;
    // The same program file in a process that was not listed when the user acted.
    const again = watch.program === '' ? null : items.find((item) => !watch.listed.has(item.key) &&
        item.program === watch.program);
    if (again && watch.goneAt !== null) {
        events.push({ kind: watch.action === 'restart' ? 'restarted' : 'started-again', item: again, starter: again.parent });
        watch.done = true;
        return events;
    }
    const checked = watch.goneAt !== null && watch.goneListings >= RESTART_CHECK_LISTINGS &&
        now - watch.goneAt >= RESTART_CHECK_MS;
    if (checked && !watch.closedSaid && watch.action !== 'restart') {
        watch.closedSaid = true;
        events.push({ kind: 'closed' });
    }
    const checking = watch.goneAt !== null && !checked;
    if (now - watch.since < WATCH_MS || checking) return events;
    watch.done = true;
    if (remaining.length > 0) {
        const root = remaining.find((item) => item.key === watch.rootKey);
        events.push({ kind: 'still-open', remaining, hung: root?.hung === true });
    } else if (watch.action === 'restart') {
        events.push({ kind: 'not-restarted' });
    }
    return events;
}

// termination: what the system's termination request does, from GET /about ("immediate" or
// "request"; anything else reads as a request). event.starter: { record } of the process that
// started the new copy, or null. Answers message parts (text.js).
export function watchMessage(watch, event, termination) {
    const seconds = WATCH_MS / 1000;
    const immediate = termination === 'immediate';
    const endNote = immediate ? 'End stops it at once, without saving' : 'End asks it to exit';
    const title = watch.title;
    switch (event.kind) {
    case 'closed':
        if (watch.action === 'close') return [title, ' has closed.'];
        return watch.count > 1 ? [title, ` has ended: all ${watch.count} of its processes are gone.`] : [title, ' has ended.'];
    case 'started-again': {
        const pid = textOf(event.item.record.pid, '?');
        const by = event.starter
            ? [' started again by ', foreign(textOf(event.starter.record.name, 'unknown')), ` (PID ${textOf(event.starter.record.pid, '?')})`]
            : [' started again'];
        return [title, ...by, `: a new process of the same program, PID ${pid}.`];
    }
    case 'restarted':
        return [title, ` has started again (PID ${textOf(event.item.record.pid, '?')}).`];
    case 'not-restarted':
        return [title, ` has ended and has not started again within ${seconds} seconds. Signing out and in again starts it.`];
    case 'still-open':
        if (watch.action === 'close' && event.hung) {
            return [title, ` is still open and not responding, so it cannot answer the request to close. ${endNote}.`];
        }
        if (watch.action === 'close') {
            return [title, ` is still open after ${seconds} seconds. It may be asking whether to save your work: check its window. If it does not close, ${endNote.charAt(0).toLowerCase()}${endNote.slice(1)}.`];
        }
        if (immediate) {
            return [title, ` is still running after ${seconds} seconds, although Windows was asked to stop it at once. It may be waiting on the system; restarting the computer ends it.`];
        }
        return [title, ` is still running after ${seconds} seconds. It may be asking to save its work: check its window, then try again if needed.`];
    default:
        return [];
    }
}
