// What starts a process and starts it again, from GET /process-starters, in words: the process
// that started it, the services it hosts, startup entries and scheduled tasks that run its
// program, its systemd unit; what the user can do about each; and the one switch the page
// offers, a startup entry turned off for this account (and on again).
import { textOf } from './format.js';
import { foreign } from './text.js';

const START_TYPES = {
    automatic: 'starts with Windows',
    manual: 'starts when a program asks for it',
    disabled: 'is disabled',
};

const list = (value) => (Array.isArray(value) ? value.filter((entry) => entry && typeof entry === 'object') : []);

function serviceLine(service) {
    const name = textOf(service.display_name, textOf(service.name, 'unknown'));
    const type = START_TYPES[service.start_type] ?? 'is a service';
    return ['The Windows service ', foreign(name), ` (`, foreign(textOf(service.name)), `) ${type}; Windows starts services again when they stop. An administrator can stop it or set it to Manual in Services.`];
}

function unitLine(unit) {
    const name = textOf(unit.name, 'unknown');
    if (unit.scope === 'user') {
        return ['It belongs to the systemd unit ', foreign(name), ' of this account: ', foreign(`systemctl --user stop ${name}`),
            ' stops it, and ', foreign(`systemctl --user disable ${name}`), ' keeps it from starting again.'];
    }
    return ['It belongs to the system\'s systemd unit ', foreign(name), ': only an administrator can stop it (',
        foreign(`sudo systemctl stop ${name}`), ').'];
}

function entryLine(entry) {
    const state = entry.enabled === false ? 'turned off' : 'on';
    const where = [foreign(textOf(entry.name, 'unknown')), ` (${textOf(entry.location, 'a startup entry')}, ${state})`];
    const switchable = entry.switchable === true;
    if (entry.scope === 'machine') {
        // The service turns a machine-wide entry off for this account alone where the system
        // lets an account do so (a per-user copy on Linux).
        const change = switchable ? 'it can be turned off for this account alone.' : 'only an administrator can change it.';
        return ['The startup entry ', ...where, ` starts it at sign-in for every account of this computer: ${change}`];
    }
    if (!switchable) return ['The startup entry ', ...where, ' starts it when you sign in; Corvane has no switch for an entry of this kind.'];
    return ['The startup entry ', ...where, ' starts it when you sign in.'];
}

function taskLine(task) {
    const state = task.enabled === false ? 'turned off' : 'on';
    return ['The scheduled task ', foreign(textOf(task.path, 'unknown')), ` (${state}) runs its program: Task Scheduler can turn it off.`];
}

// Sentences (message parts) for each thing that starts it, the process that started it first.
export function starterLines(answer) {
    if (!answer) return [];
    const lines = [];
    if (answer.starter && typeof answer.starter === 'object') {
        lines.push(['Started by ', foreign(textOf(answer.starter.name, 'unknown')), ` (PID ${textOf(answer.starter.pid, '?')}).`]);
    }
    lines.push(...list(answer.services).map(serviceLine));
    if (answer.unit && typeof answer.unit === 'object') lines.push(unitLine(answer.unit));
    lines.push(...list(answer.startup_entries).map(entryLine));
    lines.push(...list(answer.scheduled_tasks).map(taskLine));
    if (answer.scheduled_tasks_complete === false) {
        lines.push(['Not every scheduled task could be read in time, so a task that runs it may be missing here.']);
    }
    return lines;
}

// The startup entries the service switches for this account, whatever their scope.
export function switchableEntries(answer) {
    return list(answer?.startup_entries).filter((entry) => entry.switchable === true && typeof entry.id === 'string');
}
