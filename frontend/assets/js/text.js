// Text that another program chose (a process name, a window title, a description, a path, a
// command line) made unable to disguise itself or the page around it: the characters that would
// reorder, hide or break it are shown as visible marks, and the page keeps each such text in a
// part of its own, which the DOM shows isolated (<bdi>).
//
// The set is the one docs/security.md lists and the service's log marks: the bidirectional
// controls, the other invisible format characters, the line and paragraph separators and the
// control characters.
const DISGUISING = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff\ufff9-\ufffb\u{1d173}-\u{1d17a}\u{e0001}\u{e0020}-\u{e007f}]/u;
const DISGUISING_ALL = new RegExp(DISGUISING.source, 'gu');

const FSI = '\u2068';
const PDI = '\u2069';

function markOf(character) {
    return `⟨U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;
}

// `text` with every disguising character written as its mark, "⟨U+202E⟩".
export function marked(text) {
    const value = text === null || text === undefined ? '' : String(text);
    return DISGUISING.test(value) ? value.replace(DISGUISING_ALL, markOf) : value;
}

// A message is a list of parts: the page's own words as strings, and another program's text as
// foreign(text), which the DOM writes marked and isolated.
export function foreign(text) {
    return { foreign: marked(text) };
}

export function isForeign(part) {
    return typeof part === 'object' && part !== null && typeof part.foreign === 'string';
}

function partsOf(message) {
    return Array.isArray(message) ? message.flat(Infinity) : [message];
}

// What the message reads as (its text content).
export function flat(message) {
    return partsOf(message).map((part) => (isForeign(part) ? part.foreign : String(part ?? ''))).join('');
}

// The message for an attribute (a title, an accessible name), where no element can isolate:
// each foreign part goes between the isolate characters FSI and PDI.
export function isolated(message) {
    return partsOf(message).map((part) => (isForeign(part) ? `${FSI}${part.foreign}${PDI}` : String(part ?? ''))).join('');
}

// Parts joined with a separator of the page's own, leaving out empty ones.
export function joined(parts, separator) {
    const kept = parts.filter((part) => flat(part) !== '');
    return kept.flatMap((part, i) => (i === 0 ? [part] : [separator, part]));
}
