// DOM helpers that put data into the page as text only: names, paths and owners are written by
// whoever started a process, so none of it may ever be parsed as markup, and each of them is
// marked and isolated from the page's own words (text.js).
import { isForeign, isolated, marked } from './text.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

export function svg(tag, attributes = {}) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    return node;
}

// Writing only on change keeps a refresh from touching cells whose text stayed the same.
export function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
}

// An element that holds another program's text and nothing else: its direction comes from that
// text, and it is isolated from what stands beside it.
export function foreignEl(tag, className) {
    const node = el(tag, className);
    node.dir = 'auto';
    return node;
}

export function setForeign(node, text) {
    setText(node, marked(text));
}

const shown = new WeakMap();

// A message of parts (text.js): each foreign part in a <bdi> of its own.
export function setParts(node, message) {
    const signature = isolated(message);
    if (shown.get(node) === signature) return;
    shown.set(node, signature);
    const parts = Array.isArray(message) ? message.flat(Infinity) : [message];
    node.replaceChildren(...parts.map((part) => (isForeign(part) ? el('bdi', '', part.foreign) : String(part ?? ''))));
}

export function partsEl(tag, className, message) {
    const node = el(tag, className);
    setParts(node, message);
    return node;
}

export function setLabel(node, name, message) {
    const value = isolated(message);
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

export function byId(id) {
    const node = document.getElementById(id);
    if (!node) throw new Error(`missing element #${id}`);
    return node;
}
