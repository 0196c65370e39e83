// How numbers, times and verdict fields read on screen.

const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
const shortClock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const dayThisYear = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });
const dayOtherYear = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
const full = new Intl.DateTimeFormat(undefined, { dateStyle: 'full', timeStyle: 'medium' });

const DAY_MS = 86_400_000;

function startDate(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
    return new Date(seconds * 1000);
}

function dayNumber(date) {
    return Math.floor((date.getTime() - date.getTimezoneOffset() * 60_000) / DAY_MS);
}

export function startedText(seconds, now = new Date()) {
    const date = startDate(seconds);
    if (!date) return 'unknown';
    const daysAgo = dayNumber(now) - dayNumber(date);
    if (daysAgo === 0) return `Today ${shortClock.format(date)}`;
    if (daysAgo === 1) return `Yesterday ${shortClock.format(date)}`;
    if (date.getFullYear() !== now.getFullYear()) return dayOtherYear.format(date);
    return `${dayThisYear.format(date)}, ${shortClock.format(date)}`;
}

export function startedFullText(seconds) {
    const date = startDate(seconds);
    return date ? full.format(date) : 'unknown';
}

export function clockText(date) {
    return clock.format(date);
}

export function percentText(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '–';
    if (value > 0 && value < 0.05) return '<0.1 %';
    return `${value.toFixed(1)} %`;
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

export function processLabel(record) {
    return `${textOf(record.name, 'unknown')} (PID ${textOf(record.pid, '?')})`;
}
