// The table with 5,000 processes and across refreshes: the page comes from the real service, the
// listing is made up so that its size, its changes and a reused pid are under the test's control.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser } from '../support/browser.mjs';
import { fakeListing } from '../support/fake-listing.mjs';
import { keyOf, openCorvane, search } from '../support/page.mjs';
import { ORIGIN, startService, waitFor } from '../support/service.mjs';

const COUNT = 5000;
let service;
let browser;

before(async () => {
    service = await startService();
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    await service?.stop();
});

// Serves the listing that `next` holds at the moment of each request.
async function fakeService(page, first) {
    const feed = { next: first, served: null };
    await page.route(`${ORIGIN}/processes`, async (route) => {
        const records = feed.next;
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(records) });
        feed.served = records;
    });
    return feed;
}

// Each applied listing rewrites the refresh time, two and a half seconds apart; once the new
// listing has been served, the next change of that text comes from it or from a later copy.
async function nextRefresh(page, feed) {
    await waitFor(() => feed.served === feed.next, { what: 'the new listing to be served' });
    const stamp = await page.textContent('#refresh-state');
    await page.waitForFunction((old) => document.querySelector('#refresh-state').textContent !== old, stamp);
}

const focusedKey = (page) => page.evaluate(() => document.activeElement?.dataset?.key ?? null);
const shownKeys = (page) => page.$$eval('tr.proc', (rows) => rows.map((row) => row.dataset.key));

describe('a listing of 5,000 processes', () => {
    it('renders only the rows in view and reaches the last one by keyboard', async () => {
        const records = fakeListing(COUNT);
        const { page } = await openCorvane(browser, { url: 'about:blank' });
        await fakeService(page, records);
        await page.goto(`${ORIGIN}/`);
        await page.waitForFunction((n) => document.querySelector('#summary').textContent === `${n} processes running`, COUNT);
        assert.equal(await page.getAttribute('#process-table', 'aria-rowcount'), String(COUNT + 1));
        const rendered = await page.locator('tr.proc').count();
        assert.ok(rendered > 5 && rendered < 80, `${rendered} rows in the DOM`);
        assert.deepEqual((await shownKeys(page)).slice(0, 3), records.slice(0, 3).map(keyOf));
        // A taller window gets the rows to fill it.
        await page.setViewportSize({ width: 1920, height: 1080 });
        await page.waitForFunction((n) => document.querySelectorAll('tr.proc').length > n, rendered);
        const filled = await page.$eval('#table-wrap', (wrap) => {
            const rows = wrap.querySelectorAll('tr.proc');
            return rows[rows.length - 1].getBoundingClientRect().bottom >= wrap.getBoundingClientRect().bottom;
        });
        assert.ok(filled, 'the rows end before the table does');
        assert.deepEqual((await shownKeys(page)).slice(0, 3), records.slice(0, 3).map(keyOf));

        await page.locator('tr.proc').first().locator('.c-pid').click();
        await page.keyboard.press('End');
        assert.equal(await focusedKey(page), keyOf(records.at(-1)));
        assert.equal(await page.locator('tr.proc:focus').getAttribute('aria-rowindex'), String(COUNT + 1));
        await page.keyboard.press('ArrowUp');
        assert.equal(await focusedKey(page), keyOf(records.at(-2)));
        await page.close();
    });

    it('keeps the selection, search, risk filter and sort across refreshes; a reused pid is another row', async () => {
        const { page } = await openCorvane(browser, { url: 'about:blank' });
        const feed = await fakeService(page, fakeListing(COUNT, 0));
        await page.goto(`${ORIGIN}/`);
        await page.locator('tr.proc').first().waitFor();

        await search(page, 'svc-');
        await page.selectOption('#risk-filter', 'CAUTION');
        await page.click('th[data-column="name"] button');
        await page.waitForFunction(() => document.querySelector('#summary').textContent.startsWith('Showing 500 of'));
        const before = await shownKeys(page);
        const picked = before[2];
        await page.locator(`tr.proc[data-key="${picked}"] .c-pid`).click();

        feed.next = fakeListing(COUNT, 1);
        await nextRefresh(page, feed);
        assert.equal(await page.inputValue('#search'), 'svc-');
        assert.equal(await page.inputValue('#risk-filter'), 'CAUTION');
        assert.equal(await page.getAttribute('th[data-column="name"]', 'aria-sort'), 'ascending');
        assert.deepEqual(await shownKeys(page), before, 'rows sorted by name changed order on a refresh');
        assert.equal(await focusedKey(page), picked);
        assert.equal(await page.getAttribute(`tr.proc[data-key="${picked}"]`, 'class'), 'proc is-active');

        // The same pid with another start time is a new process: neither selected nor focused.
        const pickedPid = Number(picked.split('@')[0]);
        feed.next = fakeListing(COUNT, 2, (record) =>
            record.pid === pickedPid ? { ...record, create_time: record.create_time + 60 } : record);
        await nextRefresh(page, feed);
        const reused = feed.next.find((record) => record.pid === pickedPid);
        assert.notEqual(keyOf(reused), picked);
        assert.equal(await page.locator(`tr.proc[data-key="${picked}"]`).count(), 0);
        assert.equal(await page.getAttribute(`tr.proc[data-key="${keyOf(reused)}"]`, 'class'), 'proc');
        assert.notEqual(await focusedKey(page), keyOf(reused));
        await page.close();
    });
});
