// The confirmation dialog: shows what is about to be closed or ended and what that does on this
// system, sends the confirmed requests (one for each process) and explains each answer.
import { requestClose, requestTermination } from './api.js';
import { byId, el, setText } from './dom.js';
import { badge, levelOf } from './risk.js';
import { confidenceText, processLabel, startedFullText, textOf } from './format.js';
import { offersEnd } from './kinds.js';

const NO_WINDOW = 'No window to close';

// What End does, by what GET /about says of the system's termination request.
function endConsequence(termination) {
    if (termination === 'immediate') {
        return 'End stops it at once: Windows gives it no chance to save, so unsaved work is lost.';
    }
    if (termination === 'request') {
        return 'End asks it to exit. Most programs exit at once; some first save their work, and a stuck one may ignore the request.';
    }
    return 'Stopping it closes the app and may discard unsaved work.';
}

function closeNote(hung) {
    const note = 'Close (recommended) asks its windows to close, as their own close buttons do, so it can ask you to save your work.';
    return hung ? `${note} It is not responding now, so it may not answer; then End is what is left.` : note;
}

// A target: { title, members: [items], canClose, hung }; the first member is the main process.
export function createEndDialog({ about, onOpened, onClosed, onRequested }) {
    const dialog = byId('end-dialog');
    const parts = {
        title: byId('dialog-title'),
        verdict: byId('dialog-verdict'),
        badge: byId('dialog-badge'),
        confidence: byId('dialog-confidence'),
        advice: byId('dialog-advice'),
        name: byId('dialog-name'),
        pid: byId('dialog-pid'),
        start: byId('dialog-start'),
        owner: byId('dialog-owner'),
        path: byId('dialog-path'),
        members: byId('dialog-members'),
        memberList: byId('dialog-member-list'),
        closeNote: byId('dialog-close-note'),
        consequence: byId('dialog-consequence'),
        blocked: byId('dialog-blocked'),
        message: byId('dialog-message'),
        report: byId('dialog-report'),
        cancel: byId('dialog-cancel'),
        refresh: byId('dialog-refresh'),
        close: byId('dialog-close-app'),
        confirm: byId('dialog-confirm'),
    };
    let current = null;
    let outcome = 'cancelled';
    let busy = false;
    let pending = null;

    function say(text, tone = 'info') {
        parts.message.dataset.tone = tone;
        setText(parts.message, text);
    }

    function open(target) {
        const record = target.members[0].record;
        const level = levelOf(record.risk_level);
        const critical = record.critical === true || level.tone === 'critical';
        const endable = target.members.filter((member) => offersEnd(member.record));
        const blocked = critical || endable.length === 0;
        const canClose = target.canClose && !blocked;
        current = target;
        outcome = 'cancelled';
        busy = false;
        pending = null;

        const title = target.title;
        if (blocked) setText(parts.title, `“${title}” cannot be ended`);
        else setText(parts.title, canClose ? `Close or end “${title}”?` : `End “${title}”?`);
        parts.verdict.dataset.level = level.tone;
        parts.badge.replaceChildren(badge(record.risk_level));
        setText(parts.confidence, `${confidenceText(record.confidence)} confidence`);
        setText(parts.advice, textOf(record.risk_msg));
        setText(parts.name, textOf(record.name, 'unknown'));
        setText(parts.pid, textOf(record.pid));
        setText(parts.start, startedFullText(record.create_time));
        setText(parts.owner, textOf(record.username, 'unknown'));
        setText(parts.path, textOf(record.executable, 'Not available'));
        parts.members.hidden = target.members.length < 2;
        parts.memberList.replaceChildren(...target.members.map((member) => el('li', '', processLabel(member.record))));
        setText(byId('dialog-members-head'), `It runs as ${target.members.length} processes; End asks Corvane to end each one, one checked request each:`);
        parts.closeNote.hidden = !canClose;
        setText(parts.closeNote, closeNote(target.hung));
        setText(parts.consequence, endConsequence(about()?.termination));
        parts.consequence.hidden = blocked;
        parts.blocked.hidden = !blocked;
        parts.close.hidden = !canClose;
        parts.close.disabled = false;
        parts.confirm.hidden = blocked;
        parts.confirm.disabled = false;
        parts.confirm.className = canClose ? 'danger-quiet' : 'danger';
        parts.close.className = 'primary';
        setText(parts.confirm, endable.length > 1 ? `End ${endable.length} processes` : 'End process');
        parts.refresh.hidden = true;
        parts.cancel.disabled = false;
        setText(parts.cancel, blocked ? 'Close' : 'Cancel');
        parts.report.replaceChildren();
        parts.report.hidden = true;
        say('');

        onOpened(target);
        dialog.showModal();
        parts.cancel.focus();
    }

    function settle(text, tone) {
        parts.confirm.hidden = true;
        parts.close.hidden = true;
        setText(parts.cancel, 'Close');
        say(text, tone);
        if (!parts.refresh.hidden) parts.refresh.focus();
        else parts.cancel.focus();
    }

    function begin(text) {
        busy = true;
        parts.confirm.disabled = true;
        parts.close.disabled = true;
        parts.cancel.disabled = true;
        say(text);
    }

    async function ask(send, record) {
        try {
            return await send(record);
        } catch {
            return null;
        }
    }

    function unreachable() {
        busy = false;
        parts.cancel.disabled = false;
        parts.confirm.disabled = false;
        parts.close.disabled = false;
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

    async function sendClose() {
        if (busy || !current) return;
        const record = current.members[0].record;
        begin('Asking its windows to close…');
        const answer = await ask(requestClose, record);
        if (!answer) return unreachable();
        busy = false;
        parts.cancel.disabled = false;
        const { status, body } = answer;
        if (status === 200 && body?.success === true) return finish('close', textOf(body.message, 'Close requested'), current.members);
        const error = textOf(body?.error, `Corvane answered with status ${status}.`);
        if (status === 404) return settle(`${error}. It has already closed, so there is nothing left to do.`, 'success');
        if (status === 409 && error !== NO_WINDOW) return settle(changed(error, record), 'warning');
        parts.confirm.hidden = false;
        parts.confirm.disabled = false;
        parts.close.hidden = true;
        say(error === NO_WINDOW ? `${error}: it has no open window now. End is what is left.` : error, 'error');
    }

    // One guarded request for each member, in order, each answer shown as it comes.
    async function sendEnd() {
        if (busy || !current) return;
        const members = current.members.filter((member) => offersEnd(member.record));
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
            const line = el('li', ok || status === 404 ? 'done' : 'refused', `${processLabel(member.record)}: ${text}`);
            parts.report.append(line);
        }
        busy = false;
        parts.cancel.disabled = false;
        const refused = results.filter((r) => !r.ok && r.status !== 404);
        const requested = results.filter((r) => r.ok);
        const message = many ? `${requested[0]?.text} for ${requested.length} of ${members.length} processes of ${current.title}` : requested[0]?.text;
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

    parts.confirm.addEventListener('click', sendEnd);
    parts.close.addEventListener('click', sendClose);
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
        onClosed(target, outcome);
    });

    return { open };
}
