// The loopback port this test file's service listens on: its own among every test running beside
// it. Ports come from a range below the system's ephemeral ports, and one is reserved by an
// abstract socket named after it, which the kernel drops with this process; the C++ tests
// (tests/support/test_port_linux.cpp) reserve theirs the same way, so both share the range.
import net from 'node:net';

const FIRST_PORT = 20000;
const PORT_COUNT = 12000;

function listens(server, options) {
    return new Promise((resolve) => {
        server.once('error', () => resolve(false));
        server.listen(options, () => resolve(true));
    });
}

async function isFree(port) {
    const probe = net.createServer();
    try {
        return await listens(probe, { port, host: '127.0.0.1' });
    } finally {
        probe.close();
    }
}

// Reserved for as long as this process lives; the reservation keeps no event loop alive.
export async function servicePort() {
    const start = process.pid % PORT_COUNT;
    for (let step = 0; step < PORT_COUNT; step += 1) {
        const port = FIRST_PORT + ((start + step) % PORT_COUNT);
        const reservation = net.createServer();
        if (!(await listens(reservation, { path: `\0corvane-test-port-${port}` }))) continue;
        reservation.unref();
        if (await isFree(port)) return port;
        reservation.close();
    }
    throw new Error('no free loopback port for the test service');
}
