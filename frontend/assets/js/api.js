// The calls the page makes; each goes to the page's own origin and nowhere else.

async function jsonOf(response) {
    try {
        return await response.json();
    } catch {
        return null;
    }
}

async function getJson(path) {
    const response = await fetch(path, { cache: 'no-store' });
    return { status: response.status, ok: response.ok, body: await jsonOf(response) };
}

async function postJson(path, body) {
    const response = await fetch(path, {
        method: 'POST',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
    });
    return { status: response.status, body: await jsonOf(response) };
}

export async function fetchHealth() {
    const { status, ok, body } = await getJson('/health');
    if (!ok || !body || body.ok !== true) throw new Error(`health answered ${status}`);
    return body;
}

// The listing and its facts come as bytes: the page's worker parses them (engine.js).
export async function fetchListingBody() {
    const response = await fetch('/processes', { cache: 'no-store' });
    if (!response.ok) throw new Error(`listing answered ${response.status}`);
    return response.arrayBuffer();
}

export async function fetchFactsBody() {
    try {
        const response = await fetch('/process-facts', { cache: 'no-store' });
        return response.ok ? await response.arrayBuffer() : null;
    } catch {
        return null;
    }
}

// The facts, the system's description and the autostart switch are extras: a service without
// them (or failing them) leaves the page as it was, so each answers null then.
async function optional(path, valid) {
    try {
        const { ok, body } = await getJson(path);
        return ok && valid(body) ? body : null;
    } catch {
        return null;
    }
}

const isObject = (body) => body !== null && typeof body === 'object' && !Array.isArray(body);

const identityQuery = (record) => `pid=${encodeURIComponent(record.pid)}&create_time=${encodeURIComponent(record.create_time)}`;

export const fetchAbout = () => optional('/about', isObject);
export const fetchAutostart = () => optional('/autostart', isObject);
export const fetchDetails = (record) => optional(`/process-details?${identityQuery(record)}`, isObject);
export const fetchStarters = (record) => optional(`/process-starters?${identityQuery(record)}`, isObject);

export function setAutostart(enabled) {
    return postJson('/autostart', { enabled });
}

// The identity goes back exactly as the listing gave it: the parsed numbers are serialised
// unchanged, and JSON.stringify writes the shortest text that reads back to the same double.
function identityOf(record) {
    return { pid: record.pid, name: record.name, create_time: record.create_time, confirmed: true };
}

export function requestTermination(record) {
    return postJson('/terminate', identityOf(record));
}

export function requestClose(record) {
    return postJson('/close', identityOf(record));
}

// The guarded End of the desktop shell, which the service then starts again.
export function requestShellRestart(record) {
    return postJson('/restart-shell', identityOf(record));
}

// entry: the id GET /process-starters gave a startup entry of this process's program.
export function setStartupEntry(record, entry, enabled) {
    return postJson('/startup-entry', { ...identityOf(record), entry, enabled });
}
