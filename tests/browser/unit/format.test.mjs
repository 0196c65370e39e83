// The page's texts for times and figures, in fixed time zones and locales.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

// A zone with summer time on the day it ends (5 April 2026, 03:00 back to 02:00), set before
// any date is read.
process.env.TZ = 'Pacific/Auckland';
const { bytesText, folderOf, percentText, rateText, startedText } = await import('../../../frontend/assets/js/format.js');
const { flat, foreign, isolated, marked } = await import('../../../frontend/assets/js/text.js');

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
    it('writes percentages, sizes, rates and program folders', () => {
        assert.deepEqual([0, 0.01, 12.345, 1500, null].map(percentText), ['0.0 %', '<0.1 %', '12.3 %', '1500.0 %', '–']);
        const MB = 2 ** 20;
        assert.deepEqual([0, 0.4 * MB, 9.96 * MB, 84.4 * MB, 1023.6 * MB, 1.25 * 1024 * MB, null, -1].map(bytesText),
            ['0 MB', '0.4 MB', '10.0 MB', '84 MB', '1024 MB', '1.3 GB', '–', '–']);
        assert.deepEqual([0, 1000, 52.4 * MB, null].map(rateText), ['0.0 MB/s', '<0.1 MB/s', '52.4 MB/s', '–']);
        assert.equal(folderOf('C:\\Program Files\\Fake\\app.exe'), 'C:\\Program Files\\Fake');
        assert.equal(folderOf('/usr/bin/sleep'), '/usr/bin');
        assert.equal(folderOf(''), '');
    });
});

describe('another program\'s text', () => {
    it('shows every character that would reorder, hide or break it as a mark, and nothing else', () => {
        const cases = [
            ['evil\u202Egnp.exe', 'evil⟨U+202E⟩gnp.exe'],
            ['\u2066title\u2069', '⟨U+2066⟩title⟨U+2069⟩'],
            ['a\u200Eb\u200Fc\u061Cd', 'a⟨U+200E⟩b⟨U+200F⟩c⟨U+061C⟩d'],
            ['zero\u200Bwidth\u200D\u2060\u2064\uFEFF\u180E\u00AD', 'zero⟨U+200B⟩width⟨U+200D⟩⟨U+2060⟩⟨U+2064⟩⟨U+FEFF⟩⟨U+180E⟩⟨U+00AD⟩'],
            ['line\nbreak\u2028\u0000\u009F', 'line⟨U+000A⟩break⟨U+2028⟩⟨U+0000⟩⟨U+009F⟩'],
            ['tag\u{E0041}\u{1D173}', 'tag⟨U+E0041⟩⟨U+1D173⟩'],
            // Visible text of any script stays as it is, as do the format characters that show.
            ['שלום عربي 中文 \u0600', 'שלום عربي 中文 \u0600'],
            ['C:\\Program Files\\a.exe', 'C:\\Program Files\\a.exe'],
        ];
        for (const [text, shown] of cases) assert.equal(marked(text), shown, JSON.stringify(text));
        assert.equal(marked(null), '');
    });

    it('keeps it apart from the page\'s own words: text content as shown, attributes between isolates', () => {
        const message = [foreign('a\u202Eb'), ' has ended.'];
        assert.equal(flat(message), 'a⟨U+202E⟩b has ended.');
        assert.equal(isolated(message), '\u2068a⟨U+202E⟩b\u2069 has ended.');
    });
});
