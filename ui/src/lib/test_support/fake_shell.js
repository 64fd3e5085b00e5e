// An in-memory stand-in for the desktop shell's script interface, for page tests only. It keeps
// files, secrets and event listeners in memory, records every command call and answers commands
// through handlers the test sets. Tests replace `$lib/shell` with `shell` below.
//
// The state sits on globalThis so that a test which reloads the page modules (vi.resetModules)
// still talks to the same fake as the modules it loaded.

function makeFake() {
	return {
		files: new Map(),
		secrets: new Map(),
		calls: [],
		handlers: {},
		listeners: new Map(),
		// Set to an Error to make that service operation fail.
		failures: {},
		// Set to a promise to hold the next call of that service operation until it settles.
		holds: {},
		// The options of every file dialog opened, and what the next ones answer (null: cancelled).
		dialogs: [],
		dialogAnswer: null,
		reset() {
			this.files.clear();
			this.secrets.clear();
			this.calls.length = 0;
			this.listeners.clear();
			this.failures = {};
			this.holds = {};
			this.dialogs.length = 0;
			this.dialogAnswer = null;
			this.handlers = { database_disconnect: () => 'Se desconectó de manera exitosa' };
		},
		callsOf(cmd) {
			return this.calls.filter((call) => call.cmd === cmd);
		},
		emit(event, payload) {
			for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
		}
	};
}

export const fake = (globalThis.__pgqFakeShell ??= makeFake());
// Registered once, as the page modules load, so fake.reset() keeps them.
const rejectionListeners = (globalThis.__pgqFakeRejectionListeners ??= new Set());
if (!fake.handlers.database_disconnect) fake.reset();

async function failIfSet(operation) {
	const hold = fake.holds[operation];
	if (hold) {
		delete fake.holds[operation];
		await hold;
	}
	const failure = fake.failures[operation];
	if (failure) throw failure;
}

// A promise whose settling the test decides, to hold a command in flight.
export function deferred() {
	let resolve;
	let reject;
	const promise = new Promise((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

export const shell = {
	async invoke(cmd, args = {}) {
		fake.calls.push({ cmd, args: structuredClone(args) });
		const handler = fake.handlers[cmd];
		if (!handler) throw new Error(`Orden sin respuesta en la prueba: ${cmd}`);
		try {
			return await handler(args);
		} catch (error) {
			for (const listener of rejectionListeners) listener(error.message, cmd);
			throw error;
		}
	},
	onRejection(listener) {
		rejectionListeners.add(listener);
		return () => rejectionListeners.delete(listener);
	},
	async listen(event, handler) {
		await failIfSet('listen');
		if (!fake.listeners.has(event)) fake.listeners.set(event, new Set());
		fake.listeners.get(event).add(handler);
		return async () => fake.listeners.get(event)?.delete(handler);
	},
	async readTextFile(path) {
		await failIfSet('readTextFile');
		if (!fake.files.has(path)) throw new Error(`No existe el archivo ${path}`);
		return fake.files.get(path);
	},
	async writeTextFile(path, contents) {
		await failIfSet('writeTextFile');
		fake.files.set(path, contents);
	},
	async open(options = {}) {
		fake.dialogs.push(structuredClone(options));
		await failIfSet('open');
		return fake.dialogAnswer;
	},
	async getPassword(name) {
		await failIfSet('getPassword');
		return fake.secrets.has(name) ? fake.secrets.get(name) : null;
	},
	async setPassword(name, password) {
		await failIfSet('setPassword');
		fake.secrets.set(name, password);
	},
	async deletePassword(name) {
		await failIfSet('deletePassword');
		fake.secrets.delete(name);
	},
	async getName() {
		return 'pg-quenara-ml';
	},
	async getVersion() {
		return '0.1.0';
	}
};
