// The "Start with Windows" switch in the page's settings, shown only where the service offers it.
import { fetchAutostart, setAutostart } from './api.js';
import { byId } from './dom.js';
import { textOf } from './format.js';

export async function startAutostart(announce) {
    const settings = byId('settings');
    const toggle = byId('autostart');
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
            return;
        }
        // The switch shows what is set, which after a refusal is what was set before.
        toggle.checked = !wanted;
        announce(textOf(answer?.body?.error, 'Corvane could not change Start with Windows.'), 'error');
    });
    const autostart = await fetchAutostart();
    settings.hidden = autostart?.available !== true;
    toggle.checked = autostart?.enabled === true;
}
