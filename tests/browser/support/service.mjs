// Starts the real service executable for a test file and stops it again, by its own pid.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { servicePort } from './port.mjs';

export const PORT = await servicePort();
export const ORIGIN = `http://127.0.0.1:${PORT}`;

const here = path.dirname(fileURLToPath(import.meta.url));

export function serviceExecutable() {
    return path.resolve(process.env.CORVANE_EXE ?? path.join(here, '..', '..', '..', 'build', 'corvane'));
}

// Screenshots go beside the executable, into its build folder.
export function screenshotDir() {
    return path.join(path.dirname(serviceExecutable()), 'browser-screenshots');
}

async function portIsFree(port) {
    const probe = net.createServer();
    try {
        probe.listen(port, '127.0.0.1');
        await once(probe, 'listening');
        return true;
    } catch {
        return false;
    } finally {
        probe.close();
    }
}

export async function waitFor(check, { timeout = 10_000, interval = 100, what = 'condition' } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, interval));
    }
}

export async function listing() {
    const response = await fetch(`${ORIGIN}/processes`);
    if (response.status !== 200) throw new Error(`GET /processes answered ${response.status}`);
    return response.json();
}

export function waitForRecord(pid, timeout = 10_000) {
    return waitFor(async () => (await listing()).find((record) => record.pid === pid), {
        timeout, interval: 250, what: `pid ${pid} in the listing`,
    });
}

export async function startService({ startTimeout = 15_000 } = {}) {
    const executable = serviceExecutable();
    // Another program on the port would answer in the service's place; the port was free when
    // reserved, but give one that is just ending a moment, then refuse to run.
    try {
        await waitFor(() => portIsFree(PORT), { timeout: 30_000, interval: 500, what: 'the port' });
    } catch {
        throw new Error(`127.0.0.1:${PORT} is in use; stop whatever listens there before running these tests`);
    }
    // CORVANE_LAUNCHER runs the executable through another program (Wine's runner for corvane.exe).
    const launcher = process.env.CORVANE_LAUNCHER;
    const child = spawn(launcher ?? executable, launcher ? [executable] : [], {
        env: { ...process.env, CORVANE_NO_BROWSER: '1', CORVANE_PORT: String(PORT) },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = once(child, 'exit');
    await once(child, 'spawn');
    await waitFor(async () => {
        if (child.exitCode !== null) throw new Error(`the service exited early: ${stderr}`);
        try {
            return (await fetch(`${ORIGIN}/health`)).status === 200;
        } catch {
            return false;
        }
    }, { timeout: startTimeout, what: 'the service to answer /health' });
    return {
        pid: child.pid,
        stderr: () => stderr,
        async stop() {
            if (child.exitCode !== null || child.signalCode !== null) return;
            child.kill('SIGTERM');
            const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
            await exited;
            clearTimeout(timer);
            // Under Wine the prefix's server and its helpers inherit the error pipe and outlive the
            // service; the test process lets go of its end rather than wait for them.
            child.stderr.destroy();
        },
    };
}

export async function processFacts() {
    const response = await fetch(`${ORIGIN}/process-facts`);
    if (response.status !== 200) throw new Error(`GET /process-facts answered ${response.status}`);
    return response.json();
}
