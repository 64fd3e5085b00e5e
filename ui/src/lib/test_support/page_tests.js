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

// A fresh start of the page application for one test: the modules (Svelte's runtime and the
// testing library bound to it included) are loaded anew, so no store, subscription or dialog
// queue keeps anything of the test before. Answers the testing library's functions with the
// connections module (`c`) and the dialog queue (`dialogs`) of this start.
export async function freshPageApplication() {
	vi.resetModules();
	const testing = await import('@testing-library/svelte');
	const c = await import('$lib/connections.svelte.js');
	const dialogs = await import('$lib/dialogs/dialog_queue.svelte.js');
	return { ...testing, c, dialogs };
}
