// Made-up listings for what no real machine gives on demand: thousands of rows, a reused pid.
const VERDICTS = [
    ['CAUTION', 'Not identified with enough confidence. Research it before stopping it.', false, 'low'],
    ['GENERALLY SAFE', 'Recognized user application. Stopping it closes the app and may discard unsaved work.', false, 'medium'],
    ['CAUTION', 'Runs from Windows System32. Verify its purpose before stopping it.', false, 'medium'],
    ['CRITICAL', 'Core Windows or sign-in component. Do not terminate.', true, 'high'],
];

export function fakeRecord(i, round = 0) {
    const [risk_level, risk_msg, critical, confidence] = VERDICTS[i % VERDICTS.length];
    return {
        pid: 10_000 + i,
        name: i % 5 === 0 ? `svc-${i}.exe` : `app-${i}.exe`,
        executable: `C:\\Program Files\\Fake ${i}\\app-${i}.exe`,
        username: i % 2 ? 'PC\\alex' : 'NT AUTHORITY\\SYSTEM',
        create_time: 1_797_000_000.125 + i * 3.5,
        cpu: ((i * 7919 + round * 104_729) % 1000) / 10,
        mem: ((i * 31 + round) % 500) / 100,
        risk_level,
        risk_msg,
        critical,
        confidence,
    };
}

// The service sorts by cpu, then mem, both largest first.
export function fakeListing(count, round = 0, change = (record) => record) {
    const records = Array.from({ length: count }, (_, i) => change(fakeRecord(i, round)));
    return records.sort((a, b) => b.cpu - a.cpu || b.mem - a.mem);
}

// A made-up service behind the real page, for what Linux cannot show (windows, hung windows,
// a Windows termination, services and startup entries) and for answers no real process gives on
// demand. The model is plain data that a test changes between refreshes:
//   processes: records as GET /processes gives them; facts: GET /process-facts entries;
//   about: GET /about; autostart: GET /autostart (null: 404);
//   starters(query): GET /process-starters for { pid, create_time } (null: 404);
//   answer(route, body): the status and body for a POST to /close, /terminate, /restart-shell,
//   /startup-entry or /autostart, default 200 with the contract's message. Every POST body is
//   kept in `posts`.
export const WINDOWS_ABOUT = {
    os: 'windows', termination: 'immediate', close: true, restart_shell: true,
    shell_warning: 'your taskbar, Start menu and desktop disappear until it starts again',
    elevated: false, account_check: 'unavailable', pid: 1600, version: 'v1.0.0 EARLY ACCESS',
};
const MESSAGES = { '/close': 'Close requested', '/terminate': 'Termination requested', '/restart-shell': 'Shell restarted' };
// The made-up machine's memory, for the facts' sizes.
const MEMORY = 16 * 2 ** 30;

export async function fakeService(page, origin, model) {
    const state = { posts: [], answer: () => null, about: WINDOWS_ABOUT, autostart: null, facts: [], processes: [], starters: () => null, ...model };
    const json = (route, status, body) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    const notFound = (route) => json(route, 404, { ok: false, error: 'Process no longer exists' });
    await page.route(`${origin}/processes`, (route) => json(route, 200, state.processes));
    await page.route(`${origin}/process-facts`, (route) => json(route, 200, state.facts));
    await page.route(`${origin}/about`, (route) => json(route, 200, state.about));
    await page.route(`${origin}/process-starters?*`, (route) => {
        const query = new URL(route.request().url()).searchParams;
        const answer = state.starters({ pid: Number(query.get('pid')), create_time: Number(query.get('create_time')) });
        return answer ? json(route, 200, answer) : notFound(route);
    });
    await page.route(`${origin}/autostart`, (route) => {
        if (route.request().method() === 'GET') {
            return state.autostart ? json(route, 200, state.autostart) : json(route, 404, { ok: false, error: 'Not Found' });
        }
        const body = JSON.parse(route.request().postData());
        state.posts.push({ path: '/autostart', body });
        const custom = state.answer('/autostart', body);
        if (custom) return json(route, custom.status, custom.body);
        if (state.autostart) state.autostart = { ...state.autostart, enabled: body.enabled };
        return json(route, 200, { success: true, message: body.enabled ? 'Start with Windows on' : 'Start with Windows off' });
    });
    for (const path of ['/close', '/terminate', '/restart-shell', '/startup-entry']) {
        await page.route(`${origin}${path}`, (route) => {
            const body = JSON.parse(route.request().postData());
            state.posts.push({ path, body });
            const custom = state.answer(path, body);
            if (custom) return json(route, custom.status, custom.body);
            const message = path === '/startup-entry' ? (body.enabled ? 'Startup entry on' : 'Startup entry off') : MESSAGES[path];
            return json(route, 200, { success: true, message });
        });
    }
    return state;
}

// A record of the listing with its facts, for the made-up service above. Facts' fields:
// parent (a record), windows, description, company, kind, and any of the figures.
export function fakeProcess(pid, name, { parent = null, windows = [], description = '', company = '', kind = 'program', fact = {}, ...fields } = {}) {
    const record = {
        pid,
        name,
        executable: `C:\\Program Files\\${name.replace(/\.exe$/, '')}\\${name}`,
        username: 'PC\\alex',
        create_time: 1_797_000_000.25 + pid,
        cpu: 0.5,
        mem: 1.5,
        risk_level: 'GENERALLY SAFE',
        risk_msg: 'Recognized user application. Stopping it closes the app and may discard unsaved work.',
        critical: false,
        confidence: 'medium',
        ...fields,
    };
    const facts = {
        pid, create_time: record.create_time, parent_pid: parent?.pid ?? null, windows, description, company, kind,
        memory_bytes: Math.round((record.mem / 100) * MEMORY), private_bytes: Math.round((record.mem / 200) * MEMORY),
        memory_growing: false, disk_read: 0, disk_write: 0, stopped: false, services: [], ...fact,
    };
    return { record, fact: facts };
}

// Facts for fakeListing: every fifth process owns a titled window and the four after it are
// its children, as a browser with its helpers.
export function fakeFacts(records) {
    return records.map((record) => {
        const i = record.pid - 10_000;
        const root = i - (i % 5);
        const windows = i % 5 === 0 ? [{ title: `Window of app ${i}`, hung: i % 50 === 0 }] : [];
        const parent_pid = i % 5 === 0 ? null : 10_000 + root;
        return { pid: record.pid, create_time: record.create_time, parent_pid, windows, description: `Fake app ${root}`, company: 'Fake Company', kind: 'program',
            memory_bytes: Math.round(record.mem * 1e8), private_bytes: Math.round(record.mem * 5e7), memory_growing: false, disk_read: (i % 7) * 1000, disk_write: 0, stopped: false, services: [] };
    });
}
