// What the page says after a Close, an End or a Restart, from the watch the engine keeps
// (watch.js): has closed, has ended, still open, started again. A program started again gets
// what started it (GET /process-starters) and the steps that stop it coming back: End of the
// process that started it, its startup entry turned off (and on again).
import { fetchStarters, setStartupEntry } from './api.js';
import { textOf } from './format.js';
import { isSystem, offersEnd } from './listing.js';
import { starterLines, switchableEntries } from './starters.js';
import { foreign, joined } from './text.js';
import { watchMessage } from './watch.js';

const TONES = { closed: 'success', restarted: 'success' };

// post(message): to the engine; targetOf(members, title, options): a dialog target;
// place(sectionKey): where a process is listed, words for the notice, or '' where plain to see.
export function startFollowUps({ announce, post, store, about, openEnd, targetOf, details, place }) {
    const watches = new Map();
    let nextId = 1;

    function requested(target, action, message, members) {
        const id = nextId;
        nextId += 1;
        watches.set(id, { id, action, title: target.label, count: members.length, target });
        post({ type: 'watch', watch: { id, action, title: target.label, keys: members.map((m) => m.key), since: Date.now() } });
        if (action === 'close') announce([message, ' for ', target.label, '. Watching whether it closes…'], 'info');
        else if (action === 'restart') announce([message, ' for ', target.label, '. Checking that it is back…'], 'info');
        else if (members.length > 1 || target.members.length > 1) announce([message, '. Checking whether they have ended…'], 'info');
        else announce([message, ' for ', target.label, '. Checking whether it has ended…'], 'info');
    }

    async function switchStartup(item, entry, enabled) {
        let answer = null;
        try {
            answer = await setStartupEntry(item.record, entry.id, enabled);
        } catch {
            answer = null;
        }
        if (answer?.status !== 200 || answer.body?.success !== true) {
            announce(textOf(answer?.body?.error, 'Corvane could not change the startup entry.'), 'error');
            return;
        }
        details.again(item.key);
        const name = foreign(textOf(entry.name, 'unknown'));
        const fallback = enabled ? 'Startup entry on' : 'Startup entry off';
        const said = [textOf(answer.body.message, fallback), ': ', name, enabled ? ' starts again when you sign in.' : ' no longer starts when you sign in.'];
        const undo = enabled ? 'Don\'t start it automatically' : 'Start it automatically again';
        announce(said, 'success', [{ label: undo, run: () => switchStartup(item, { ...entry, enabled }, !enabled) }]);
    }

    // A service manager (systemd for a unit, Windows' service control for a service) starts it
    // again by design: the unit's or service's own line says how to stop it, and ending the
    // manager would end every other service it runs.
    function endStep(event, starters) {
        const starter = event.starter;
        if (!starter || !offersEnd(starter) || isSystem(starter)) return [];
        if (starters?.unit || (Array.isArray(starters?.services) && starters.services.length > 0)) return [];
        const group = event.starterGroup;
        const members = (group?.members ?? [starter]).map((member) => store.get(member.id) ?? member);
        const title = group?.title ?? textOf(starter.record.name, 'unknown');
        const target = targetOf(members, title, { key: group?.key ?? starter.key, mode: 'end' });
        return [{ label: ['End ', foreign(textOf(starter.record.name, 'unknown')), ' too…'], run: () => openEnd(target) }];
    }

    async function startedAgain(watch, event) {
        const starters = await fetchStarters(event.item.record);
        // The process that started it is named already; the rest says what else starts it.
        const lines = starterLines(starters ? { ...starters, starter: null } : null);
        const message = [watchMessage(watch, event, about()?.termination), place(event.section)];
        if (lines.length > 0) message.push(' ', ...joined(lines, ' '));
        const entries = switchableEntries(starters).filter((entry) => entry.enabled !== false);
        const steps = [...endStep(event, starters), ...entries.slice(0, 1).map((entry) => ({
            label: 'Don\'t start it automatically',
            run: () => switchStartup(event.item, entry, false),
        }))];
        announce(message, 'warning', steps);
    }

    function stillOpenSteps(watch) {
        if (watch.action !== 'close') return [];
        const target = watch.target;
        return [{ label: 'End…', run: () => openEnd({ ...target, mode: 'end', members: target.members.map((m) => store.get(m.id) ?? m) }) }];
    }

    // events: what the engine saw in one listing; active: the ids of the watches it still keeps.
    function handle(events, active) {
        for (const event of events) {
            const watch = watches.get(event.watchId);
            if (!watch) continue;
            if (event.kind === 'started-again') {
                startedAgain(watch, event);
                continue;
            }
            const steps = event.kind === 'still-open' ? stillOpenSteps(watch) : [];
            announce(watchMessage(watch, event, about()?.termination), TONES[event.kind] ?? 'warning', steps);
        }
        const keep = new Set(active);
        for (const id of watches.keys()) if (!keep.has(id)) watches.delete(id);
    }

    return { requested, handle, switchStartup, watching: () => watches.size > 0 };
}
