// What every page test starts from: a fresh fake shell and a console whose errors are kept for the
// test to read (the pages report background failures only there), with the other lines silenced.
import { afterEach, beforeEach, vi } from 'vitest';
import { fake } from './fake_shell.js';

// Lets pending command answers, store notifications and the kit's zero-delay timers run.
export async function settle() {
	for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

// Registers the fresh start for every test of the file. `errors` holds the arguments of each
// console.error call of the running test; `log` those of console.log.
export function freshPageTests() {
	const consoleLines = { errors: [], log: [] };
	beforeEach(() => {
		fake.reset();
		consoleLines.errors.length = 0;
		consoleLines.log.length = 0;
		vi.spyOn(console, 'error').mockImplementation((...a) => consoleLines.errors.push(a));
		vi.spyOn(console, 'log').mockImplementation((...a) => consoleLines.log.push(a));
	});
	afterEach(() => vi.restoreAllMocks());
	return consoleLines;
}
