// How numbers, times and verdict fields read on screen, in the browser's own language.
import { foreign } from './text.js';

const DAY_MS = 86_400_000;
const MIB = 1024 * 1024;
const formats = new Map();

// The words for "today" and "yesterday" come from the locale, as do the clock's 12 or 24 hours;
// the hour is not padded, so "6:09 AM" stays short enough for its column.
function formatsFor(locale) {
    let set = formats.get(locale);
    if (set) return set;
    set = {
        clock: new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit', second: '2-digit' }),
        shortClock: new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }),
        dayThisYear: new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short' }),
        dayOtherYear: new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }),
        full: new Intl.DateTimeFormat(locale, { dateStyle: 'full', timeStyle: 'medium' }),
        days: new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }),
    };
    formats.set(locale, set);
    return set;
}

function startDate(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
    return new Date(seconds * 1000);
}

// Each date counts its days in the offset it had itself, so a summer-time change between the
// start and now moves no process to another day.
function dayNumber(date) {
    return Math.floor((date.getTime() - date.getTimezoneOffset() * 60_000) / DAY_MS);
}

function capitalized(text, locale) {
    return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);
}

export function startedText(seconds, now = new Date(), locale = undefined) {
    const date = startDate(seconds);
    if (!date) return 'unknown';
    const f = formatsFor(locale);
    const daysAgo = dayNumber(now) - dayNumber(date);
    if (daysAgo === 0 || daysAgo === 1) {
        return `${capitalized(f.days.format(-daysAgo, 'day'), locale)} ${f.shortClock.format(date)}`;
    }
    if (date.getFullYear() !== now.getFullYear()) return f.dayOtherYear.format(date);
    return `${f.dayThisYear.format(date)}, ${f.shortClock.format(date)}`;
}

export function startedFullText(seconds, locale = undefined) {
    const date = startDate(seconds);
    return date ? formatsFor(locale).full.format(date) : 'unknown';
}

export function clockText(date, locale = undefined) {
    return formatsFor(locale).clock.format(date);
}

const isFigure = (value) => typeof value === 'number' && Number.isFinite(value);

export function percentText(value) {
    if (!isFigure(value)) return '–';
    if (value > 0 && value < 0.05) return '<0.1 %';
    return `${value.toFixed(1)} %`;
}

// Sizes in binary megabytes and gigabytes, labelled MB and GB as Windows labels them.
export function bytesText(bytes) {
    if (!isFigure(bytes) || bytes < 0) return '–';
    const mb = bytes / MIB;
    if (mb >= 1024) return `${(mb / 1024).toFixed(1)} GB`;
    if (mb >= 10 || mb === 0) return `${Math.round(mb)} MB`;
    return `${mb.toFixed(1)} MB`;
}

// Disk rates in bytes per second; null where the system does not say.
export function rateText(bytesPerSecond) {
    if (!isFigure(bytesPerSecond)) return '–';
    const mb = bytesPerSecond / MIB;
    if (mb > 0 && mb < 0.05) return '<0.1 MB/s';
    return `${mb.toFixed(1)} MB/s`;
}

// What a memory figure means, for its tooltip: the size, and its share of the computer's memory.
export function memoryTitle({ bytes, mem, priv = null }) {
    const share = `${percentText(mem)} of this computer's memory`;
    const held = bytes === null ? share : `${bytesText(bytes)} in memory, ${share}`;
    return priv === null ? held : `${held}; ${bytesText(priv)} of it its own (private)`;
}

export function textOf(value, fallback = '') {
    if (value === null || value === undefined) return fallback;
    const text = String(value);
    return text === '' ? fallback : text;
}

export function confidenceText(value) {
    const text = textOf(value, 'unknown');
    return text.charAt(0).toUpperCase() + text.slice(1);
}

// "name (PID n)" with the name as another program's text.
export function processLabel(record) {
    return [foreign(textOf(record.name, 'unknown')), ` (PID ${textOf(record.pid, '?')})`];
}

// The folder part of a Windows or POSIX program path.
export function folderOf(path) {
    const text = textOf(path);
    const cut = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
    return cut > 0 ? text.slice(0, cut) : '';
}

// extra: what GET /process-details said, undefined while it is asked, null when it had nothing.
export function commandLineText(extra) {
    if (extra === undefined) return 'Loading…';
    const line = textOf(extra?.command_line);
    return line === '' ? 'Not available' : foreign(line);
}
