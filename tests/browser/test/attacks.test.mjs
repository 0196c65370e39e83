// Other web pages against the service: a page on another loopback port posting to /terminate,
// and a page reached through a foreign host name that resolves to 127.0.0.1.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/browser.mjs';
import { ORIGIN, PORT, listing, startService, waitFor, waitForRecord } from '../support/service.mjs';
import { isRunning, startVictim, stopAllVictims, uniqueName } from '../support/victims.mjs';

let service;
let browser;

before(async () => {
    service = await startService();
    browser = await launchBrowser({ args: ['--host-resolver-rules=MAP evil.test 127.0.0.1'] });
});

after(async () => {
    await browser?.close();
    await stopAllVictims();
    await service?.stop();
});

// The attack carries the victim's true identity, so only the service's origin check stands
// between it and a successful termination.
function attackPage(identity) {
    const body = JSON.stringify({ ...identity, confirmed: true });
    // A text/plain form sends name=value: the name opens a JSON object and the value closes it.
    const field = `${body.slice(0, -1)},"pad":"`.replaceAll('&', '&amp;').replaceAll('"', '&quot;');
    return `<!doctype html><meta charset="utf-8"><title>Win a prize</title>
<form id="f" method="POST" action="${ORIGIN}/terminate" enctype="text/plain">
<input type="hidden" name="${field}" value='"}'></form>
<script>
fetch(${JSON.stringify(`${ORIGIN}/terminate`)}, { method: 'POST', mode: 'no-cors',
    headers: { 'Content-Type': 'text/plain' }, body: ${JSON.stringify(body)} })
  .catch(() => {}).finally(() => { document.title = 'fetched'; });
</script>`;
}

async function serve(html) {
    const server = http.createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(html);
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    return server;
}

describe('pages from elsewhere', () => {
    it('a page on another loopback port cannot end a process by fetch or form post', async () => {
        const victim = await startVictim(uniqueName('cvtarget'));
        const record = await waitForRecord(victim.pid);
        const server = await serve(attackPage({ pid: record.pid, name: record.name, create_time: record.create_time }));
        const hostile = `http://127.0.0.1:${server.address().port}/`;
        assert.notEqual(server.address().port, PORT);

        const page = await browser.newPage();
        const answers = [];
        page.on('response', (response) => {
            if (response.url() === `${ORIGIN}/terminate`) answers.push(response.status());
        });
        await page.goto(hostile);
        await page.waitForFunction(() => document.title === 'fetched');
        await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById('f').submit())]);
        await waitFor(() => answers.length === 2, { what: 'both attacks to be answered' });
        assert.deepEqual(answers, [403, 403]);

        await new Promise((resolve) => setTimeout(resolve, 1000));
        assert.ok(isRunning(victim), 'the victim was ended');
        assert.ok((await listing()).some((other) => other.pid === victim.pid));
        await page.close();
        server.close();
        await victim.stop();
    });

    it('a page reached as evil.test on the service port reads nothing and ends nothing', async () => {
        const victim = await startVictim(uniqueName('cvrebind'));
        const record = await waitForRecord(victim.pid);
        const page = await browser.newPage();
        const front = await page.goto(`http://evil.test:${PORT}/`);
        assert.equal(front.status(), 421);

        const answers = await page.evaluate(async (identity) => {
            const list = await fetch('/processes');
            const end = await fetch('/terminate', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ ...identity, confirmed: true }),
            });
            return { list: list.status, listText: await list.text(), end: end.status };
        }, { pid: record.pid, name: record.name, create_time: record.create_time });
        assert.equal(answers.list, 421);
        assert.doesNotMatch(answers.listText, new RegExp(record.name));
        assert.equal(answers.end, 421);
        assert.ok(isRunning(victim), 'the victim was ended');
        await page.close();
        await victim.stop();
    });
});
