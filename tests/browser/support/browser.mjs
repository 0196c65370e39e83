// Launches Debian's Chromium through playwright-core, headless, with a fresh empty profile.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const FLAGS = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-features=HttpsUpgrades',
];

export function chromiumPath() {
    if (process.env.CORVANE_CHROMIUM) return process.env.CORVANE_CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // try the next name
        }
    }
    throw new Error('Chromium not found: install Debian\'s chromium or set CORVANE_CHROMIUM');
}

export async function launchBrowser({ args = [], colorScheme = 'light', locale = 'en-GB' } = {}) {
    const profile = await mkdtemp(path.join(os.tmpdir(), 'corvane-chromium-'));
    const removeProfile = () => rm(profile, { recursive: true, force: true });
    let context;
    try {
        context = await chromium.launchPersistentContext(profile, {
            executablePath: chromiumPath(),
            headless: true,
            // Chromium's sandbox cannot run as root; anyone else keeps it.
            chromiumSandbox: process.getuid?.() !== 0,
            args: [...FLAGS, ...args],
            viewport: { width: 1366, height: 768 },
            colorScheme,
            locale,
            timezoneId: 'UTC',
        });
    } catch (error) {
        await removeProfile();
        throw error;
    }
    return {
        context,
        async newPage() {
            return context.newPage();
        },
        async close() {
            try {
                await context.close();
            } finally {
                await removeProfile();
            }
        },
    };
}
