// The page's one polite live region: each result is announced once, never the routine refresh.
import { byId } from './dom.js';

export function createNotice() {
    const box = byId('notice');
    const text = byId('notice-text');
    const close = byId('notice-close');

    function clear() {
        text.textContent = '';
        box.classList.add('is-empty');
        close.hidden = true;
    }
    close.addEventListener('click', clear);

    return function announce(message, tone = 'info') {
        box.dataset.tone = tone;
        box.classList.remove('is-empty');
        close.hidden = false;
        text.textContent = message;
    };
}
