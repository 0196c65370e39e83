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
