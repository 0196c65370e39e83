// The "Start with Windows" switch in the page's settings, shown only where the service offers it,
// with the service's note on why it is off though it may look on.
import { fetchAutostart, setAutostart } from './api.js';
import { byId } from './dom.js';
import { textOf } from './format.js';

export async function startAutostart(announce) {
    const settings = byId('settings');
    const toggle = byId('autostart');
    const note = byId('autostart-note');
    async function show() {
        const autostart = await fetchAutostart();
        settings.hidden = autostart?.available !== true;
        toggle.checked = autostart?.enabled === true;
        note.textContent = textOf(autostart?.note);
        note.hidden = note.textContent === '';
    }
    toggle.addEventListener('change', async () => {
        const wanted = toggle.checked;
        toggle.disabled = true;
        let answer = null;
        try {
            answer = await setAutostart(wanted);
        } catch {
            answer = null;
        }
        toggle.disabled = false;
        if (answer?.status === 200 && answer.body?.success === true) {
            announce(textOf(answer.body.message, wanted ? 'Start with Windows on' : 'Start with Windows off'), 'success');
            await show();
            return;
        }
        // The switch shows what is set, which after a refusal is what was set before.
        toggle.checked = !wanted;
        announce(textOf(answer?.body?.error, 'Corvane could not change Start with Windows.'), 'error');
    });
    await show();
}
