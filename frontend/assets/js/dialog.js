// The confirmation dialog: shows what is about to be closed, ended or restarted and what that
// does on this system, sends the confirmed requests (one for each process) and explains each
// answer. A Close shows no risk verdict: it is the safe way, the program's own.
import { requestClose, requestShellRestart, requestTermination } from './api.js';
import { byId, partsEl, setForeign, setParts, setText } from './dom.js';
import { badge, levelOf } from './risk.js';
import { confidenceText, processLabel, startedFullText, textOf } from './format.js';
import { offersEnd } from './listing.js';
import { foreign } from './text.js';

const NO_WINDOW = 'No window to close';

// What End does, by what GET /about says of the system's termination request and, for the
// desktop shell, of ending it (shell_warning) and whether Restart brings it back.
function endConsequence({ termination, shell_warning: warning, restart_shell: restart } = {}, shell) {
    if (shell && typeof warning === 'string' && warning !== '') {
        const again = restart === true ? ' Restart ends it and starts it again.' : '';
        return `End stops it: ${warning}.${again}`;
    }
    if (termination === 'immediate') {
        return 'End stops it at once: Windows gives it no chance to save, so unsaved work is lost.';
    }
    if (termination === 'request') {
        return 'End asks it to exit. Most programs exit at once; some first save their work, and a stuck one may ignore the request.';
    }
    return 'Stopping it closes the app and may discard unsaved work.';
}

function closeNote(hung, recommended) {
    const asks = 'asks its windows to close, as their own close buttons do, so it can ask you to save your work.';
    const note = recommended ? `Close (recommended) ${asks}` : `Close ${asks}`;
    return hung ? `${note} It is not responding now, so it may not answer; then End is what is left.` : note;
}

function startedText(count) {
    return count === 1 ? 'End it and the process it started' : `End it and the ${count} processes it started`;
}

// Why a critical process cannot be ended, in the words of the system it runs on.
const BLOCKED = {
    windows: 'Corvane will not end this process. It is a core part of Windows or of signing in, and stopping it could freeze the computer, sign you out or force a restart. If it misbehaves, restart the computer instead.',
    linux: 'Corvane will not end this process. It is a core part of the system or of your session, and stopping it could freeze the computer, end your session or force a restart. If it misbehaves, restart the computer instead.',
};

// A target: { key, title, label, members: [items], children: [items], canClose, hung, mode };
// the first member is the main process, children are the processes the members started that
// are not members themselves; mode "close" asks for a Close, "end" for an End.
export function createEndDialog({ about, onOpened, onClosed, onRequested }) {
    const dialog = byId('end-dialog');
    const parts = Object.fromEntries(['title', 'verdict', 'badge', 'confidence', 'advice', 'name', 'pid', 'start',
        'owner', 'path', 'members', 'member-list', 'members-head', 'children', 'child-list', 'children-head',
        'close-note', 'consequence', 'blocked', 'message', 'report', 'cancel', 'refresh', 'close-app', 'restart',
        'confirm', 'confirm-all'].map((id) => [id, byId(`dialog-${id}`)]));
    let current = null;
    let outcome = 'cancelled';
    let busy = false;
    let pending = null;

    function say(text, tone = 'info') {
        parts.message.dataset.tone = tone;
        setParts(parts.message, text);
    }

    function open(target) {
        const record = target.members[0].record;
        const level = levelOf(record.risk_level);
        const critical = record.critical === true || level.tone === 'critical';
        const endable = target.members.filter(offersEnd);
        const blocked = critical || endable.length === 0;
        const closing = target.mode === 'close' && target.canClose && !blocked;
        const canClose = target.canClose && !blocked;
        const shell = target.members[0].kind === 'shell' && !blocked;
        const restart = shell && about()?.restart_shell === true;
        const children = closing || blocked ? [] : target.children.filter(offersEnd);
        current = { ...target, children };
        outcome = 'cancelled';
        busy = false;
        pending = null;

        const name = foreign(target.title);
        if (blocked) setParts(parts.title, ['“', name, '” cannot be ended']);
        else if (closing) setParts(parts.title, ['Close “', name, '”?']);
        else if (restart) setParts(parts.title, ['Restart or end “', name, '”?']);
        else setParts(parts.title, [canClose ? 'Close or end “' : 'End “', name, '”?']);
        parts.verdict.hidden = closing;
        parts.verdict.dataset.level = level.tone;
        parts.badge.replaceChildren(badge(record.risk_level));
        setText(parts.confidence, `${confidenceText(record.confidence)} confidence`);
        setText(parts.advice, textOf(record.risk_msg));
        setForeign(parts.name, textOf(record.name, 'unknown'));
        setText(parts.pid, textOf(record.pid));
        setText(parts.start, startedFullText(record.create_time));
        setForeign(parts.owner, textOf(record.username, 'unknown'));
        setForeign(parts.path, textOf(record.executable, 'Not available'));
        parts.members.hidden = closing || target.members.length < 2;
        parts['member-list'].replaceChildren(...target.members.map((member) => partsEl('li', '', processLabel(member.record))));
        setText(parts['members-head'], `It runs as ${target.members.length} processes; End asks Corvane to end each one, one checked request each:`);
        parts.children.hidden = children.length === 0;
        parts['child-list'].replaceChildren(...children.map((child) => partsEl('li', '', processLabel(child.record))));
        setText(parts['children-head'], children.length === 1 ? 'It started another process, which End alone leaves running:'
            : `It started ${children.length} other processes, which End alone leaves running:`);
        parts['close-note'].hidden = !canClose;
        setText(parts['close-note'], closeNote(target.hung, !closing));
        setText(parts.consequence, endConsequence(about() ?? {}, shell));
        parts.consequence.hidden = blocked || closing;
        parts.blocked.hidden = !blocked;
        setText(parts.blocked, BLOCKED[about()?.os] ?? BLOCKED.linux);
        parts['close-app'].hidden = !canClose;
        parts['close-app'].disabled = false;
        parts.restart.hidden = !restart;
        parts.restart.disabled = false;
        parts.confirm.hidden = blocked || closing;
        parts.confirm.disabled = false;
        parts.confirm.className = canClose || restart || children.length > 0 ? 'danger-quiet' : 'danger';
        setText(parts.confirm, endable.length > 1 ? `End ${endable.length} processes` : 'End process');
        parts['confirm-all'].hidden = children.length === 0;
        parts['confirm-all'].disabled = false;
        setText(parts['confirm-all'], startedText(children.length));
        parts.refresh.hidden = true;
        parts.cancel.disabled = false;
        setText(parts.cancel, blocked ? 'Back' : 'Cancel');
        parts.report.replaceChildren();
        parts.report.hidden = true;
        say('');

        onOpened(target);
        dialog.showModal();
        parts.cancel.focus();
    }

    const actionButtons = () => [parts.confirm, parts['confirm-all'], parts['close-app'], parts.restart];

    function settle(text, tone) {
        for (const button of actionButtons()) button.hidden = true;
        setText(parts.cancel, 'Done');
        say(text, tone);
        if (!parts.refresh.hidden) parts.refresh.focus();
        else parts.cancel.focus();
    }

    function begin(text) {
        busy = true;
        for (const button of [...actionButtons(), parts.cancel]) button.disabled = true;
        say(text);
    }

    function idle() {
        busy = false;
        for (const button of [...actionButtons(), parts.cancel]) button.disabled = false;
    }

    async function ask(send, record) {
        try {
            return await send(record);
        } catch {
            return null;
        }
    }

    function unreachable() {
        idle();
        say('Corvane could not be reached, so nothing was changed. Check that it is still running, then try again.', 'error');
    }

    function changed(error, record) {
        parts.refresh.hidden = false;
        return `${error}. The process now using PID ${textOf(record.pid)} is not the one shown here, so nothing was ended.`;
    }

    // The watch starts when the dialog closes, for the members whose request went through.
    function remember(action, message, members) {
        outcome = 'requested';
        pending = { action, message, members };
    }

    function finish(action, message, members) {
        remember(action, message, members);
        dialog.close();
    }

    // Close and Restart: one request for the main process, its answer or its refusal.
    async function sendOne(action, send, working) {
        if (busy || !current) return;
        const record = current.members[0].record;
        begin(working);
        const answer = await ask(send, record);
        if (!answer) return unreachable();
        idle();
        const { status, body } = answer;
        const fallback = action === 'close' ? 'Close requested' : 'Restart requested';
        if (status === 200 && body?.success === true) return finish(action, textOf(body.message, fallback), current.members);
        const error = textOf(body?.error, `Corvane answered with status ${status}.`);
        if (status === 404) return settle(`${error}. It has already ended, so there is nothing left to do.`, 'success');
        // A restart refused as not the shell: the taskbar's process is another one now.
        if (status === 409 && action === 'restart') {
            parts.refresh.hidden = false;
            return settle(`${error}.`, 'warning');
        }
        if (status === 409 && error !== NO_WINDOW) return settle(changed(error, record), 'warning');
        parts['close-app'].hidden = true;
        parts.confirm.hidden = false;
        parts.verdict.hidden = false;
        parts.consequence.hidden = false;
        say(error === NO_WINDOW ? `${error}: it has no open window now. End is what is left.` : error, 'error');
    }

    // One guarded request for each member (and each child, when asked), in order, each answer
    // shown as it comes.
    async function sendEnd(withChildren) {
        if (busy || !current) return;
        const members = [...current.members, ...(withChildren ? current.children : [])].filter(offersEnd);
        const many = members.length > 1;
        begin(many ? `Sending ${members.length} requests to Corvane…` : 'Sending the request to Corvane…');
        parts.report.hidden = !many;
        const results = [];
        for (const member of members) {
            const answer = await ask(requestTermination, member.record);
            if (!answer && results.length === 0) return unreachable();
            const status = answer?.status ?? 0;
            const ok = status === 200 && answer.body?.success === true;
            const error = answer ? textOf(answer.body?.error, `status ${status}`) : 'Corvane could not be reached';
            const text = ok ? textOf(answer.body.message, 'Termination requested') : status === 404 ? 'already ended' : error;
            results.push({ member, status, ok, text, error });
            parts.report.append(partsEl('li', ok || status === 404 ? 'done' : 'refused', [processLabel(member.record), `: ${text}`]));
        }
        idle();
        const refused = results.filter((r) => !r.ok && r.status !== 404);
        const requested = results.filter((r) => r.ok);
        const message = many ? [`${requested[0]?.text} for ${requested.length} of ${members.length} processes of `, foreign(current.title)]
            : [requested[0]?.text ?? ''];
        if (refused.length === 0 && requested.length > 0) return finish('end', message, requested.map((r) => r.member));
        if (refused.length === 0) {
            const gone = many ? 'All of its processes have already ended' : `${results[0].error}. It has already ended`;
            return settle(`${gone}, so there is nothing left to do.`, 'success');
        }
        if (requested.length > 0) remember('end', message, requested.map((r) => r.member));
        const first = refused[0];
        if (!many && first.status === 409) return settle(changed(first.text, first.member.record), 'warning');
        if (first.status === 409) parts.refresh.hidden = false;
        settle(many ? `${refused.length} of ${members.length} requests were refused; see each process above.` : first.text, 'error');
    }

    parts.confirm.addEventListener('click', () => sendEnd(false));
    parts['confirm-all'].addEventListener('click', () => sendEnd(true));
    parts['close-app'].addEventListener('click', () => sendOne('close', requestClose, 'Asking its windows to close…'));
    parts.restart.addEventListener('click', () => sendOne('restart', requestShellRestart, 'Asking Corvane to restart it…'));
    parts.cancel.addEventListener('click', () => dialog.close());
    parts.refresh.addEventListener('click', () => {
        outcome = 'review';
        dialog.close();
    });
    dialog.addEventListener('cancel', (event) => {
        if (busy) event.preventDefault();
    });
    dialog.addEventListener('close', () => {
        const target = current;
        current = null;
        if (!target) return;
        if (pending) onRequested(target, pending.action, pending.message, pending.members);
        onClosed(target, outcome, pending?.action ?? null);
    });

    return { open, isOpen: () => dialog.open };
}
