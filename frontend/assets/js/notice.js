// The page's one polite live region: each result is announced once, never the routine refresh.
// A result may offer next steps (End after a Close that did not close the program, End of the
// program that started it again, its startup entry turned off and on).
import { byId, el, setParts } from './dom.js';

export function createNotice() {
    const box = byId('notice');
    const text = byId('notice-text');
    const close = byId('notice-close');
    const actions = byId('notice-actions');

    function clear() {
        setParts(text, '');
        box.classList.add('is-empty');
        close.hidden = true;
        actions.replaceChildren();
    }
    close.addEventListener('click', clear);

    // message: text or message parts (text.js); steps: [{ label, run }], each run once.
    return function announce(message, tone = 'info', steps = []) {
        box.dataset.tone = tone;
        box.classList.remove('is-empty');
        close.hidden = false;
        setParts(text, message);
        actions.replaceChildren(...steps.map((step) => {
            const node = el('button', 'quiet');
            node.type = 'button';
            setParts(node, step.label);
            node.addEventListener('click', () => {
                clear();
                step.run();
            });
            return node;
        }));
    };
}
