// The worker that runs the page's model (engine.js) off the main thread, and reads the listing
// and its facts from the service for it. A fault in one message is reported and answered, so the
// page's refresh loop never waits for an answer that will not come.
import { createEngine } from './engine.js';

async function bodyOf(response) {
    try {
        return await response.json();
    } catch {
        return null;
    }
}

// The service answers the facts from its latest listing, so they come after it; a service
// without them (or failing them) leaves the page as it was.
async function load() {
    const listing = await fetch('/processes', { cache: 'no-store' });
    if (!listing.ok) throw new Error(`listing answered ${listing.status}`);
    const records = await bodyOf(listing);
    let facts = null;
    try {
        const answer = await fetch('/process-facts', { cache: 'no-store' });
        if (answer.ok) facts = await bodyOf(answer);
    } catch {
        facts = null;
    }
    return { records, facts };
}

const engine = createEngine((message, transfer = []) => self.postMessage(message, transfer), load);
self.addEventListener('message', async (event) => {
    try {
        await engine.handle(event.data);
    } catch (error) {
        console.error('Corvane page model:', error);
        self.postMessage({ type: 'failed', seq: event.data.seq });
    }
});
