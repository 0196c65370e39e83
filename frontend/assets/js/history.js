// Each application's CPU over the last minute, from the page's own successive listings, and the
// one that slows the machine now: sustained CPU first, else the largest share of memory.

const WINDOW_MS = 60_000;
const SUSTAINED_MS = 30_000;
const SUSTAINED_CPU = 50;

// history: Map of group key to samples [{ at, cpu }], oldest first. Groups that are gone lose
// their samples.
export function recordSamples(history, groups, now) {
    const present = new Set();
    for (const group of groups) {
        present.add(group.key);
        const samples = history.get(group.key) ?? [];
        samples.push({ at: now, cpu: group.cpu });
        while (samples.length > 0 && samples[0].at <= now - WINDOW_MS) samples.shift();
        history.set(group.key, samples);
    }
    for (const key of history.keys()) {
        if (!present.has(key)) history.delete(key);
    }
}

// The lowest CPU figure of the last 30 s, once the samples reach that far back; null before.
// A CPU figure covers the time since the listing before, so the oldest sample of the stretch
// is the first one at least 30 s old.
export function sustainedCpu(samples, now) {
    if (!samples || samples.length < 2) return null;
    let start = -1;
    for (let i = samples.length - 1; i >= 0; i -= 1) {
        if (samples[i].at <= now - SUSTAINED_MS) {
            start = i + 1;
            break;
        }
    }
    if (start < 1 || start >= samples.length) return null;
    return Math.min(...samples.slice(start).map((s) => s.cpu));
}

// candidates: the groups that may be named (not idle time, not Corvane, not Windows itself).
export function culpritOf(candidates, history, now) {
    let busiest = null;
    for (const group of candidates) {
        const low = sustainedCpu(history.get(group.key), now);
        if (low !== null && low >= SUSTAINED_CPU && (!busiest || low > busiest.value)) {
            busiest = { group, reason: 'cpu', value: low };
        }
    }
    if (busiest) return busiest;
    let largest = null;
    for (const group of candidates) {
        if (group.mem > 0 && (!largest || group.mem > largest.value)) largest = { group, reason: 'memory', value: group.mem };
    }
    return largest;
}

// SVG polyline points for a width × height box: time along x over the last minute, CPU up to
// one whole CPU (or the highest figure when above it) along y.
export function sparkPoints(samples, now, width, height) {
    if (!samples || samples.length === 0) return '';
    const top = Math.max(100, ...samples.map((s) => s.cpu));
    return samples.map((s) => {
        const x = ((s.at - (now - WINDOW_MS)) / WINDOW_MS) * width;
        const y = height - 1 - (Math.max(s.cpu, 0) / top) * (height - 2);
        return `${x.toFixed(1)},${y.toFixed(1)}`;
    }).join(' ');
}
