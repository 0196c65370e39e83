// The line at the top that names what slows the machine now, with its actions.
import { byId, setText } from './dom.js';
import { percentText } from './format.js';
import { culpritOf } from './history.js';
import { isIdle, isSelf } from './kinds.js';

export function createCulprit({ onAction }) {
    const box = byId('culprit');
    const text = byId('culprit-text');
    const close = byId('culprit-close');
    const end = byId('culprit-end');
    let named = null;
    for (const button of [close, end]) button.addEventListener('click', () => named && onAction(named));

    // Idle time, Corvane and Windows' own processes are never named.
    function show(groups, history, about) {
        const candidates = groups.filter((group) => group.section !== 'system' && !isIdle(group.root.record) &&
            !isSelf(group.root.record));
        const found = culpritOf(candidates, history, Date.now());
        named = found?.group ?? null;
        box.hidden = !found;
        if (!found) return;
        const { group, reason, value } = found;
        setText(text, reason === 'cpu'
            ? `Slowing the computer now: ${group.title}, at least ${Math.round(value)} % of one CPU for the last 30 seconds.`
            : `Using the most memory now: ${group.title}, ${percentText(value)} of the computer's memory.`);
        close.hidden = !(about?.close === true && group.windows.length > 0);
    }
    return { show };
}
