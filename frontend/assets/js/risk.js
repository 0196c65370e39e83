// The three verdict levels, each with its own word, shape and colour so no one depends on colour.
import { el, svg } from './dom.js';

const LEVELS = {
    'CRITICAL': { tone: 'critical', rank: 0, label: 'CRITICAL' },
    'CAUTION': { tone: 'caution', rank: 1, label: 'CAUTION' },
    'GENERALLY SAFE': { tone: 'safe', rank: 2, label: 'GENERALLY SAFE' },
};
const UNKNOWN = { tone: 'unknown', rank: 3, label: 'UNKNOWN' };

export function levelOf(riskLevel) {
    return LEVELS[riskLevel] ?? UNKNOWN;
}

// Octagon for "stop", triangle for "take care", circle with a tick for "fine".
function icon(tone) {
    const box = svg('svg', { class: 'badge-icon', viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    if (tone === 'critical') {
        box.append(svg('path', { d: 'M5 1h6l4 4v6l-4 4H5l-4-4V5z', class: 'icon-fill' }));
        box.append(svg('path', { d: 'M4.5 8h7', class: 'icon-mark' }));
    } else if (tone === 'caution') {
        box.append(svg('path', { d: 'M8 1.5l7 13H1z', class: 'icon-fill' }));
        box.append(svg('path', { d: 'M8 6v4M8 12.2v.3', class: 'icon-mark' }));
    } else if (tone === 'safe') {
        box.append(svg('circle', { cx: 8, cy: 8, r: 7, class: 'icon-fill' }));
        box.append(svg('path', { d: 'M4.8 8.3l2.2 2.2 4.2-4.6', class: 'icon-mark' }));
    } else {
        box.append(svg('rect', { x: 1.5, y: 1.5, width: 13, height: 13, rx: 2, class: 'icon-fill' }));
        box.append(svg('path', { d: 'M6.2 6.2a1.9 1.9 0 1 1 2.6 1.8c-.6.3-.8.7-.8 1.3M8 11.8v.3', class: 'icon-mark' }));
    }
    return box;
}

export function badge(riskLevel) {
    const level = levelOf(riskLevel);
    const node = el('span', `badge badge-${level.tone}`);
    node.append(icon(level.tone), el('span', 'badge-text', level.label));
    return node;
}
