// Victim processes: copies of sleep (or of sh) under names the tests choose, each ended again by its pid.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, copyFile, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const which = (name) => execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
const SLEEP = which('sleep');
const SHELL = which('sh');

// A shell that ignores the termination signal, as a program does while it asks to save work;
// its short sleeps end by themselves once it is killed.
export const STUBBORN = { program: SHELL, args: ['-c', 'trap "" TERM; while :; do sleep 1; done'] };
const running = new Set();

export function isRunning(victim) {
    return victim.child.exitCode === null && victim.child.signalCode === null;
}

// folder: how the name of the victim's folder starts, which a search can then find it by.
export async function startVictim(fileName, { program = SLEEP, args = ['300'], folder = 'corvane-victim-' } = {}) {
    const dir = await mkdtemp(path.join(os.tmpdir(), folder));
    const file = path.join(dir, fileName);
    let child;
    try {
        await copyFile(program, file);
        await chmod(file, 0o755);
        child = spawn(file, args, { stdio: 'ignore' });
        await once(child, 'spawn');
    } catch (error) {
        await rm(dir, { recursive: true, force: true });
        throw error;
    }
    const exited = once(child, 'exit');
    const victim = {
        child,
        pid: child.pid,
        file,
        exited,
        async stop() {
            running.delete(victim);
            if (isRunning(victim)) {
                child.kill('SIGKILL');
                await exited;
            }
            await rm(dir, { recursive: true, force: true });
        },
    };
    running.add(victim);
    return victim;
}

// On a small machine that also builds and runs other tests, spinners at the ordinary priority
// can drop below half a core now and then, and another program then leads: a higher priority,
// where this account may give it, keeps them the busiest here, as a test means them to be.
export function favour(pids) {
    for (const pid of pids) {
        try {
            os.setPriority(pid, -5);
        } catch {
            // Not permitted: the process keeps the ordinary priority.
        }
    }
}

export async function stopAllVictims() {
    await Promise.all([...running].map((victim) => victim.stop()));
}

export function uniqueName(prefix) {
    return `${prefix}${Math.floor(Math.random() * 9000 + 1000)}`;
}

// A victim's whole tree, from the service's parent links: children, grandchildren. Each is one
// of ours, started by a victim, and ended by its pid.
export function descendantsOf(pid, facts) {
    const found = [];
    let frontier = [pid];
    while (frontier.length > 0) {
        const next = facts.filter((fact) => frontier.includes(fact.parent_pid)).map((fact) => fact.pid);
        found.push(...next);
        frontier = next;
    }
    return found;
}

export function killPids(pids) {
    for (const pid of pids) {
        try {
            process.kill(pid, 'SIGKILL');
        } catch {
            // already gone
        }
    }
}
