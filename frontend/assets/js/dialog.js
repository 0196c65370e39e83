// The confirmation dialog: shows what is about to be ended, sends the confirmed request and
// explains the service's answer in plain words.
import { requestTermination } from './api.js';
import { byId, setText } from './dom.js';
import { badge, levelOf } from './risk.js';
import { confidenceText, startedFullText, textOf } from './format.js';

export function createEndDialog({ onOpened, onClosed, onRequested }) {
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
        consequence: byId('dialog-consequence'),
        blocked: byId('dialog-blocked'),
        message: byId('dialog-message'),
        cancel: byId('dialog-cancel'),
        refresh: byId('dialog-refresh'),
        confirm: byId('dialog-confirm'),
    };
    let current = null;
    let outcome = 'cancelled';
    let busy = false;

    function say(text, tone = 'info') {
        parts.message.dataset.tone = tone;
        setText(parts.message, text);
    }

    function open(item) {
        const record = item.record;
        const level = levelOf(record.risk_level);
        const critical = record.critical === true || level.tone === 'critical';
        const name = textOf(record.name, 'unknown');
        current = item;
        outcome = 'cancelled';
        busy = false;

        setText(parts.title, critical ? `“${name}” cannot be ended` : `End “${name}”?`);
        parts.verdict.dataset.level = level.tone;
        parts.badge.replaceChildren(badge(record.risk_level));
        setText(parts.confidence, `${confidenceText(record.confidence)} confidence`);
        setText(parts.advice, textOf(record.risk_msg));
        setText(parts.name, name);
        setText(parts.pid, textOf(record.pid));
        setText(parts.start, startedFullText(record.create_time));
        setText(parts.owner, textOf(record.username, 'unknown'));
        setText(parts.path, textOf(record.executable, 'Not available'));
        parts.consequence.hidden = critical;
        parts.blocked.hidden = !critical;
        parts.confirm.hidden = critical;
        parts.confirm.disabled = false;
        parts.refresh.hidden = true;
        parts.cancel.disabled = false;
        setText(parts.cancel, critical ? 'Close' : 'Cancel');
        say('');

        onOpened(item);
        dialog.showModal();
        parts.cancel.focus();
    }

    function settle(text, tone) {
        parts.confirm.hidden = true;
        setText(parts.cancel, 'Close');
        say(text, tone);
    }

    async function send() {
        if (busy || !current) return;
        busy = true;
        parts.confirm.disabled = true;
        parts.cancel.disabled = true;
        say('Sending the request to Corvane…');
        let answer = null;
        try {
            answer = await requestTermination(current.record);
        } catch {
            answer = null;
        }
        busy = false;
        parts.cancel.disabled = false;
        if (!answer) {
            parts.confirm.disabled = false;
            say('Corvane could not be reached, so nothing was changed. Check that it is still running, then try again.', 'error');
            return;
        }
        const { status, body } = answer;
        if (status === 200 && body?.success === true) {
            outcome = 'requested';
            const message = textOf(body.message, 'Termination requested');
            const item = current;
            dialog.close();
            onRequested(item, message);
            return;
        }
        const error = textOf(body?.error, `Corvane answered with status ${status}.`);
        if (status === 409) {
            settle(`${error}. The process now using PID ${textOf(current.record.pid)} is not the one shown here, so nothing was ended.`, 'warning');
            parts.refresh.hidden = false;
            parts.refresh.focus();
            return;
        }
        settle(error, 'error');
        parts.cancel.focus();
    }

    parts.confirm.addEventListener('click', send);
    parts.cancel.addEventListener('click', () => dialog.close());
    parts.refresh.addEventListener('click', () => {
        outcome = 'review';
        dialog.close();
    });
    dialog.addEventListener('cancel', (event) => {
        if (busy) event.preventDefault();
    });
    dialog.addEventListener('close', () => {
        const item = current;
        current = null;
        if (item) onClosed(item, outcome);
    });

    return { open, isOpen: () => dialog.open };
}
