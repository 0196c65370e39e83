// DOM helpers that put data into the page as text only: names, paths and owners are written by
// whoever started a process, so none of it may ever be parsed as markup.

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

export function byId(id) {
    const node = document.getElementById(id);
    if (!node) throw new Error(`missing element #${id}`);
    return node;
}
