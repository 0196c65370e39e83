// Each application's CPU and disk use over the last minute, from the page's own successive
// listings, and what the line at the top says slows the machine now.
//
// The rules (docs/page.md): a program is named for CPU when it used at least half of one core,
// or for disk when it read and wrote at least 20 MB/s, in every listing of the last 30 s but at
// most one; for memory when it holds at least a quarter of the computer's memory, or a tenth and
// is growing. Until 30 s of listings are in (after the page opens and again after an End), the
// line says it is watching, and names the busiest program as the one to watch, if any uses that
// much now, counting the seconds of its current run up to 30. When nothing uses that much CPU or
// disk, a program that does not respond (Windows) or is stopped by a signal (Linux) is named
// before one that holds much memory: it is what a user waiting on a frozen window looks for.

const WINDOW_MS = 60_000;
export const SUSTAINED_MS = 30_000;
export const CPU_THRESHOLD = 50;
export const DISK_THRESHOLD = 20 * 1024 * 1024;
export const MEMORY_SHARE = 25;
export const GROWING_SHARE = 10;
// One listing below the threshold, as a busy program pausing for a moment, is forgiven.
const DIPS_FORGIVEN = 1;
const MIN_SAMPLES = 3;

// history: Map of group key to samples [{ at, cpu, disk }], oldest first. Groups that are gone
// lose their samples.
export function recordSamples(history, groups, now) {
    const present = new Set();
    for (const group of groups) {
        present.add(group.key);
        const samples = history.get(group.key) ?? [];
        samples.push({ at: now, cpu: group.cpu, disk: group.disk ?? 0 });
        while (samples.length > 0 && samples[0].at <= now - WINDOW_MS) samples.shift();
        history.set(group.key, samples);
    }
    for (const key of history.keys()) {
        if (!present.has(key)) history.delete(key);
    }
}

// The average of `field` over the last 30 s when it stayed at or above `threshold` in all but
// one listing; null when it did not, or when the samples do not reach 30 s back yet. A figure
// covers the time since the listing before, so the stretch starts after the last sample at
// least 30 s old.
export function sustained(samples, now, field, threshold) {
    if (!samples) return null;
    let start = -1;
    for (let i = samples.length - 1; i >= 0; i -= 1) {
        if (samples[i].at <= now - SUSTAINED_MS) {
            start = i + 1;
            break;
        }
    }
    if (start < 1) return null;
    const stretch = samples.slice(start).map((s) => s[field]);
    if (stretch.length < MIN_SAMPLES) return null;
    if (stretch.filter((value) => value < threshold).length > DIPS_FORGIVEN) return null;
    return stretch.reduce((a, b) => a + b, 0) / stretch.length;
}

// When the current run of `field` at or above `threshold` began, forgiving one listing below it
// as `sustained` does. A figure covers the time since the listing before, so the run begins at
// that listing; a run from the group's first sample begins there.
export function runStart(samples, field, threshold) {
    let first = samples.length;
    let dips = 0;
    for (let i = samples.length - 1; i >= 0; i -= 1) {
        if (samples[i][field] >= threshold) first = i;
        else if (++dips > DIPS_FORGIVEN) break;
    }
    if (first >= samples.length) return null;
    return samples[Math.max(0, first - 1)].at;
}

// Of several that do not respond (or are stopped), the same one from listing to listing while
// it stays so (the first by key), where the order by figures would change the line, and with it
// the layout below, at every refresh.
function steadiest(groups) {
    let first = null;
    for (const group of groups) if (!first || group.key < first.key) first = group;
    return first;
}

function largest(candidates, value) {
    let best = null;
    for (const group of candidates) {
        const v = value(group);
        if (v !== null && (!best || v > best.value)) best = { group, value: v };
    }
    return best;
}

// candidates: the groups that may be named (not idle time, not Corvane, not the system's own);
// watchingSince: when the page started watching (its first listing, or the last End).
// Answers { state: 'named', reason: 'cpu' | 'disk' | 'hung' | 'stopped' | 'growing' | 'memory', group, value },
// { state: 'watching', seconds, leader: { group, reason, value } | null } or { state: 'calm' }.
export function culpritOf(candidates, history, now, watchingSince) {
    // Within 30 s of the start of the watch, the last 30 s reach before it.
    const watched = now - watchingSince >= SUSTAINED_MS;
    const cpu = watched ? largest(candidates, (g) => sustained(history.get(g.key), now, 'cpu', CPU_THRESHOLD)) : null;
    if (cpu) return { state: 'named', reason: 'cpu', ...cpu };
    const disk = watched ? largest(candidates, (g) => sustained(history.get(g.key), now, 'disk', DISK_THRESHOLD)) : null;
    if (disk) return { state: 'named', reason: 'disk', ...disk };
    const busyNow = largest(candidates, (g) => (g.cpu >= CPU_THRESHOLD ? g.cpu : null));
    const diskNow = busyNow ? null : largest(candidates, (g) => (g.disk !== null && g.disk >= DISK_THRESHOLD ? g.disk : null));
    const leader = busyNow ? { ...busyNow, reason: 'cpu' } : diskNow ? { ...diskNow, reason: 'disk' } : null;
    if (leader) {
        const threshold = leader.reason === 'cpu' ? CPU_THRESHOLD : DISK_THRESHOLD;
        const began = runStart(history.get(leader.group.key) ?? [], leader.reason, threshold) ?? now;
        const seconds = Math.floor((now - Math.max(began, watchingSince)) / 1000);
        return { state: 'watching', seconds: Math.min(Math.max(seconds, 0), SUSTAINED_MS / 1000), leader };
    }
    const hung = steadiest(candidates.filter((g) => g.hung));
    if (hung) return { state: 'named', reason: 'hung', group: hung, value: null };
    const stopped = steadiest(candidates.filter((g) => g.stopped));
    if (stopped) return { state: 'named', reason: 'stopped', group: stopped, value: null };
    const growing = largest(candidates, (g) => (g.growing && g.mem >= GROWING_SHARE ? g.mem : null));
    if (growing) return { state: 'named', reason: 'growing', ...growing };
    const memory = largest(candidates, (g) => (g.mem >= MEMORY_SHARE ? g.mem : null));
    if (memory) return { state: 'named', reason: 'memory', ...memory };
    if (!watched) return { state: 'watching', seconds: Math.floor((now - watchingSince) / 1000), leader: null };
    return { state: 'calm' };
}

// SVG polyline points for a width × height box: time along x over the last minute, CPU up to
// one whole core (or the highest figure when above it) along y.
export function sparkPoints(samples, now, width, height) {
    if (!samples || samples.length === 0) return '';
    const top = Math.max(100, ...samples.map((s) => s.cpu));
    return samples.map((s) => {
        const x = ((s.at - (now - WINDOW_MS)) / WINDOW_MS) * width;
        const y = height - 1 - (Math.max(s.cpu, 0) / top) * (height - 2);
        return `${x.toFixed(1)},${y.toFixed(1)}`;
    }).join(' ');
}
