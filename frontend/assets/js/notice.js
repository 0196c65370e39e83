// The page's one polite live region: each result is announced once, never the routine refresh.
// A result may offer one next step (End after a Close that did not close the program).
import { byId, setText } from './dom.js';

export function createNotice() {
    const box = byId('notice');
    const text = byId('notice-text');
    const close = byId('notice-close');
    const act = byId('notice-action');
    let next = null;

    function clear() {
        text.textContent = '';
        box.classList.add('is-empty');
        close.hidden = true;
        act.hidden = true;
        next = null;
    }
    close.addEventListener('click', clear);
    act.addEventListener('click', () => {
        const run = next;
        clear();
        run?.();
    });

    return function announce(message, tone = 'info', action = null) {
        box.dataset.tone = tone;
        box.classList.remove('is-empty');
        close.hidden = false;
        text.textContent = message;
        next = action?.run ?? null;
        act.hidden = !action;
        if (action) setText(act, action.label);
    };
}
