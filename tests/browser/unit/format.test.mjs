// The page's texts for times and figures, in fixed time zones and locales.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

// A zone with summer time on the day it ends (5 April 2026, 03:00 back to 02:00), set before
// any date is read.
process.env.TZ = 'Pacific/Auckland';
const { startedText, percentText, folderOf } = await import('../../../frontend/assets/js/format.js');

const at = (text) => new Date(text);
const seconds = (text) => at(text).getTime() / 1000;

describe('the Started column', () => {
    it('counts days by the local calendar, across midnight and a summer-time change', () => {
        const cases = [
            // [start, now, expected]
            ['2026-04-04T23:59:00+13:00', '2026-04-05T00:01:00+13:00', 'Yesterday 11:59 PM'],
            ['2026-04-05T00:10:00+13:00', '2026-04-05T23:50:00+12:00', 'Today 12:10 AM'],
            ['2026-04-04T00:10:00+13:00', '2026-04-05T23:50:00+12:00', 'Yesterday 12:10 AM'],
            ['2026-04-03T23:00:00+13:00', '2026-04-05T00:30:00+13:00', 'Apr 3, 11:00 PM'],
            ['2025-12-31T23:00:00+13:00', '2026-01-02T09:00:00+13:00', 'Dec 31, 2025'],
        ];
        for (const [start, now, expected] of cases) {
            assert.equal(startedText(seconds(start), at(now), 'en-US'), expected, `${start} seen at ${now}`);
        }
    });

    it('uses the locale\'s own words and clock', () => {
        const start = seconds('2026-06-10T06:09:00+12:00');
        const now = at('2026-06-10T18:00:00+12:00');
        assert.equal(startedText(start, now, 'en-US'), 'Today 6:09 AM');
        assert.equal(startedText(start, now, 'en-GB'), 'Today 6:09');
        assert.equal(startedText(start, now, 'de-DE'), 'Heute 6:09');
        assert.equal(startedText(start, now, 'fr-FR'), 'Aujourd’hui 6:09');
        assert.equal(startedText(start, now, 'ja-JP'), '今日 6:09');
        assert.equal(startedText(seconds('2026-06-09T06:09:00+12:00'), now, 'es-ES'), 'Ayer 6:09');
    });

    it('says unknown for what is not a start time', () => {
        for (const value of [0, -1, NaN, null, undefined, '1797000000']) assert.equal(startedText(value), 'unknown');
    });
});

describe('figures and paths', () => {
    it('writes percentages and program folders', () => {
        assert.deepEqual([0, 0.01, 12.345, 1500, null].map(percentText), ['0.0 %', '<0.1 %', '12.3 %', '1500.0 %', '–']);
        assert.equal(folderOf('C:\\Program Files\\Fake\\app.exe'), 'C:\\Program Files\\Fake');
        assert.equal(folderOf('/usr/bin/sleep'), '/usr/bin');
        assert.equal(folderOf(''), '');
    });
});
