// The worker that runs the page's model (engine.js) off the main thread. A fault in one message
// is reported and answered, so the page's refresh loop never waits for an answer that will not
// come.
import { createEngine } from './engine.js';

const engine = createEngine((message, transfer = []) => self.postMessage(message, transfer));
self.addEventListener('message', (event) => {
    try {
        engine.handle(event.data);
    } catch (error) {
        console.error('Corvane page model:', error);
        self.postMessage({ type: 'failed', seq: event.data.seq });
    }
});
