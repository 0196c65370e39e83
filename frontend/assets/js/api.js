// The three calls the page makes; each goes to the page's own origin and nowhere else.

async function jsonOf(response) {
    try {
        return await response.json();
    } catch {
        return null;
    }
}

export async function fetchHealth() {
    const response = await fetch('/health', { cache: 'no-store' });
    const body = await jsonOf(response);
    if (!response.ok || !body || body.ok !== true) throw new Error(`health answered ${response.status}`);
    return body;
}

export async function fetchProcesses() {
    const response = await fetch('/processes', { cache: 'no-store' });
    const body = await jsonOf(response);
    if (!response.ok || !Array.isArray(body)) throw new Error(`listing answered ${response.status}`);
    return body;
}

// The identity goes back exactly as the listing gave it: the parsed numbers are serialised
// unchanged, and JSON.stringify writes the shortest text that reads back to the same double.
export async function requestTermination(record) {
    const response = await fetch('/terminate', {
        method: 'POST',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
            pid: record.pid,
            name: record.name,
            create_time: record.create_time,
            confirmed: true,
        }),
    });
    return { status: response.status, body: await jsonOf(response) };
}
