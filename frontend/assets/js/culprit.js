// The line at the top that names what slows the machine now, with its actions: what the engine
// found (history.js has the rules), in words, and Close or End for a program it names. A
// program it only watches gets no primary button.
import { byId, setParts } from './dom.js';
import { bytesText, percentText, rateText } from './format.js';
import { DISK_THRESHOLD, SUSTAINED_MS } from './history.js';
import { foreign } from './text.js';

const WATCH_SECONDS = SUSTAINED_MS / 1000;

function memoryOf(group) {
    const share = `${percentText(group.mem)} of this computer's memory`;
    return group.bytes === null ? share : `${bytesText(group.bytes)} (${share})`;
}

// found: the engine's culprit; sectionTitle(key) names a section, folded(key) tells whether the
// user folded it away.
export function culpritMessage(found, sectionTitle, folded) {
    const { group, reason, value } = found;
    const name = group ? foreign(group.title) : null;
    const where = group && folded(group.section) ? ` It is listed under ${sectionTitle(group.section)}.` : '';
    if (found.state === 'calm') {
        return `Nothing is slowing the computer: no program used half a core or ${rateText(DISK_THRESHOLD)} of disk through the last ${WATCH_SECONDS} seconds.`;
    }
    if (found.state === 'watching') {
        const watching = `Watching CPU use… ${found.seconds} s of ${WATCH_SECONDS}`;
        if (!group) return watching;
        const now = reason === 'disk' ? `${rateText(value)} of disk` : `${percentText(value)} of one core`;
        return ['Busiest now: ', name, `, ${now}.${where} ${watching}`];
    }
    switch (reason) {
    case 'hung':
        return ['Not responding: ', name, `. Its window does not answer; if it stays so, End is what is left.${where}`];
    case 'stopped':
        return ['Stopped: ', name, ` (PID ${group.pid}) was stopped by a signal and runs no code until it is continued (`,
            foreign(`kill -CONT ${group.pid}`), `); an End takes effect only then.${where}`];
    case 'cpu':
        return ['Slowing the computer now: ', name, `, about ${Math.round(value)} % of one core through the last ${WATCH_SECONDS} seconds.${where}`];
    case 'disk':
        return ['Slowing the computer now: ', name, `, reading and writing about ${rateText(value)} through the last ${WATCH_SECONDS} seconds.${where}`];
    case 'growing':
        return ['Using more and more memory: ', name, `, ${memoryOf(group)} and growing.${where}`];
    default:
        return ['Using the most memory: ', name, `, ${memoryOf(group)}.${where}`];
    }
}

export function createCulprit({ onAction, sectionTitle, folded }) {
    const box = byId('culprit');
    const text = byId('culprit-text');
    const close = byId('culprit-close');
    const end = byId('culprit-end');
    let named = null;
    close.addEventListener('click', () => named && onAction(named, 'close'));
    end.addEventListener('click', () => named && onAction(named, 'end'));

    function show(found) {
        box.hidden = !found;
        if (!found) return;
        named = found.group;
        const sure = found.state === 'named';
        box.dataset.state = found.state;
        setParts(text, culpritMessage(found, sectionTitle, folded));
        close.hidden = !named?.canClose;
        end.hidden = !named?.offersEnd;
        // A window that does not answer cannot answer a Close either.
        const endFirst = sure && found.reason === 'hung';
        close.className = sure && !endFirst ? 'primary' : 'quiet';
        end.className = endFirst ? 'primary' : 'quiet';
    }
    return { show };
}
