// The health strip: machine-wide CPU and memory every two seconds, each with a one-minute chart.
import { fetchHealth } from './api.js';
import { byId, setText } from './dom.js';
import { percentText } from './format.js';

const INTERVAL_MS = 2000;
const WINDOW_MS = 60_000;
const WIDTH = 120;
const HEIGHT = 32;

function chart(meterId, valueId) {
    const meter = byId(meterId);
    return {
        meter,
        value: byId(valueId),
        line: meter.querySelector('.spark-line'),
        area: meter.querySelector('.spark-area'),
        samples: [],
    };
}

// Time runs along x over the last minute, so a late or missed sample leaves a visible gap in
// time rather than squeezing the curve.
function draw(series, now) {
    series.samples = series.samples.filter((s) => s.at > now - WINDOW_MS);
    const points = series.samples.map((s) => {
        const x = ((s.at - (now - WINDOW_MS)) / WINDOW_MS) * WIDTH;
        const y = HEIGHT - 1 - (Math.min(Math.max(s.value, 0), 100) / 100) * (HEIGHT - 2);
        return `${x.toFixed(2)},${y.toFixed(2)}`;
    });
    series.line.setAttribute('points', points.join(' '));
    if (points.length < 2) {
        series.area.setAttribute('points', '');
        return;
    }
    const firstX = points[0].split(',')[0];
    const lastX = points[points.length - 1].split(',')[0];
    series.area.setAttribute('points', `${firstX},${HEIGHT} ${points.join(' ')} ${lastX},${HEIGHT}`);
}

function record(series, value, now) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return;
    series.samples.push({ at: now, value });
    setText(series.value, percentText(value));
    series.meter.dataset.load = value >= 90 ? 'high' : value >= 70 ? 'raised' : 'normal';
}

export function startHealth() {
    const cpu = chart('cpu-meter', 'cpu-value');
    const mem = chart('mem-meter', 'mem-value');
    const version = byId('version');

    async function tick() {
        const started = performance.now();
        try {
            const health = await fetchHealth();
            const now = Date.now();
            record(cpu, health.cpu, now);
            record(mem, health.mem, now);
            setText(version, typeof health.version === 'string' ? health.version : '–');
            cpu.meter.classList.remove('is-stale');
            mem.meter.classList.remove('is-stale');
        } catch {
            cpu.meter.classList.add('is-stale');
            mem.meter.classList.add('is-stale');
        }
        const now = Date.now();
        draw(cpu, now);
        draw(mem, now);
        setTimeout(tick, Math.max(0, INTERVAL_MS - (performance.now() - started)));
    }
    tick();
}
