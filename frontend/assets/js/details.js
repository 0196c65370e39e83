// The details under an open row: what the listing says, and on demand the command line
// (GET /process-details) and what starts the process (GET /process-starters), each asked once
// per process.
import { fetchDetails, fetchStarters } from './api.js';
import { el, partsEl, setParts } from './dom.js';
import { commandLineText, folderOf, memoryTitle, percentText, processLabel, bytesText, startedFullText, textOf } from './format.js';
import { starterLines, switchableEntries } from './starters.js';
import { foreign } from './text.js';

// One fact: its label, its value (text or message parts) and its name (data-fact).
function fact(name, label, value, className = '') {
    const group = el('div', className);
    group.dataset.fact = name;
    group.append(el('dt', '', label), partsEl('dd', '', value));
    return group;
}

function searchLink(group) {
    const file = textOf(group.executable).split(/[\\/]/).pop() || group.name;
    const words = [file, group.description, group.company].filter((w) => w !== '').join(' ');
    const link = el('a', 'search-web', 'Search the web for it');
    link.href = `https://www.bing.com/search?q=${encodeURIComponent(words)}`;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    return link;
}

// onLoaded(key): an answer came for that process; onSwitch(item, entry, enabled): the user
// switched one of its startup entries; labelled(): whether programs carry a description and a
// company (Windows' version resources; Linux has none).
export function createDetails({ onLoaded, onSwitch, labelled }) {
    const answers = new Map();

    function answerOf(item) {
        let answer = answers.get(item.key);
        if (answer) return answer;
        answer = { details: undefined, starters: undefined, version: 0 };
        answers.set(item.key, answer);
        fetchDetails(item.record).then((details) => {
            answer.details = details;
            answer.version += 1;
            onLoaded(item.key);
        });
        fetchStarters(item.record).then((starters) => {
            answer.starters = starters;
            answer.version += 1;
            onLoaded(item.key);
        });
        return answer;
    }

    function startersFact(item, starters) {
        const group = el('div', 'fact-wide');
        group.dataset.fact = 'starters';
        const dd = el('dd');
        group.append(el('dt', '', 'What starts it'), dd);
        if (starters === undefined) {
            dd.textContent = 'Loading…';
            return group;
        }
        if (starters === null) {
            dd.textContent = 'Not available';
            return group;
        }
        const lines = starterLines(starters);
        const ul = el('ul', 'starter-lines');
        for (const line of lines) ul.append(partsEl('li', '', line));
        for (const entry of switchableEntries(starters)) {
            const li = el('li', 'starter-switch');
            const on = entry.enabled !== false;
            const button = el('button', 'quiet', on ? 'Don\'t start it automatically' : 'Start it automatically again');
            button.type = 'button';
            button.addEventListener('click', () => onSwitch(item, entry, !on));
            li.append(button);
            ul.append(li);
        }
        if (lines.length === 0) ul.append(el('li', '', 'Nothing starts it on its own: no service, startup entry or scheduled task names its program.'));
        dd.append(ul);
        return group;
    }

    // A refresh rewrites what the details say of the process only when it changed, and the
    // figures in place, so a control in them keeps its focus.
    const filled = new WeakMap();
    function rebuild(list, base, build) {
        let shown = filled.get(list);
        if (shown?.base === base) return shown;
        shown = { base, ...build() };
        filled.set(list, shown);
        return shown;
    }

    function fillProcess(list, item) {
        const answer = answerOf(item);
        const shown = rebuild(list, `${item.key}\n${answer.version}`, () => {
            const executable = textOf(item.record.executable);
            const memory = fact('memory', 'Memory', '');
            list.replaceChildren(
                fact('path', 'Program file', executable === '' ? 'Not available (Corvane may not be allowed to read it)' : foreign(executable), 'is-path'),
                fact('advice', 'Advice', `${textOf(item.record.risk_msg)} Confidence: ${textOf(item.record.confidence, 'unknown')}.`),
                fact('started', 'Started', startedFullText(item.record.create_time)),
                memory,
                fact('command', 'Command line', commandLineText(answer.details), 'fact-wide is-path'),
                startersFact(item, answer.starters),
            );
            return { memory: memory.lastChild };
        });
        setParts(shown.memory, memoryTitle(item));
    }

    // members: the group's items, its main process first.
    function fillGroup(list, group, members) {
        const root = members[0];
        if (!root) return;
        const answer = answerOf(root);
        const shown = rebuild(list, `${group.key}\n${answer.version}\n${members.map((m) => m.key).join(' ')}`, () => {
            const memory = fact('memory', 'Memory', '');
            const lines = el('ul', 'app-members');
            lines.append(...members.map(() => el('li')));
            const membersGroup = el('div', 'fact-wide');
            const membersList = el('dd');
            membersList.append(lines);
            membersGroup.append(el('dt', '', `Processes (${members.length})`), membersList);
            const research = el('div', 'fact-wide');
            const link = el('dd');
            link.append(searchLink(group), el('span', 'research-note', ' (opens your browser’s search; Corvane sends nothing)'));
            research.append(el('dt', '', 'Find out more'), link);
            const folder = folderOf(group.executable);
            const labels = labelled() ? [
                fact('description', 'Description', group.description ? foreign(group.description) : 'Not given by the program'),
                fact('company', 'Company', group.company ? foreign(group.company) : 'Not given by the program'),
            ] : [];
            list.replaceChildren(
                ...labels,
                fact('folder', 'Program folder', folder ? foreign(folder) : 'Not available', 'is-path'),
                memory,
                fact('command', 'Command line', commandLineText(answer.details), 'fact-wide is-path'),
                startersFact(root, answer.starters),
                membersGroup,
                research,
            );
            return { memory: memory.lastChild, lines: [...lines.children] };
        });
        setParts(shown.memory, memoryTitle(group));
        members.forEach((member, i) => {
            const size = member.bytes === null ? percentText(member.mem) : bytesText(member.bytes);
            setParts(shown.lines[i], [processLabel(member.record), ` · ${percentText(member.cpu)} CPU · ${size}`]);
        });
    }

    return {
        fillProcess,
        fillGroup,
        // Processes that left the listing lose their answers; a switched entry is asked again.
        keep(listed) {
            for (const key of answers.keys()) if (!listed(key)) answers.delete(key);
        },
        // Asked again, as after a switch of one of its startup entries.
        again(key) {
            if (!answers.delete(key)) return;
            onLoaded(key);
        },
    };
}
