// What kind of process a record is, for the page's wording: idle time, Corvane itself, a part of
// Windows. The service decides what may be ended; the page only stops offering what it refuses.
import { levelOf } from './risk.js';

// Windows reports the processors' idle time, summed over all of them, as pid 0.
export function isIdle(record) {
    return record.pid === 0;
}

// The listing names no process as the service's own, so its program name tells.
export function isSelf(record) {
    return /^corvane(\.exe)?$/i.test(String(record.name ?? ''));
}

const SYSTEM_ADVICE = 'Runs from Windows System32.';

// The verdicts' critical group and the programs of the system folder.
export function isSystem(record) {
    return record.critical === true || levelOf(record.risk_level).tone === 'critical' ||
        String(record.risk_msg ?? '').startsWith(SYSTEM_ADVICE);
}

export function offersEnd(record) {
    return !isIdle(record) && !isSelf(record);
}
