import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from './test_support/fake_shell.js';

vi.mock('$lib/shell', async () => (await import('./test_support/fake_shell.js')).shell);

// Every start of the page application loads the module afresh; so does every test here.
async function freshModule() {
	vi.resetModules();
	return import('./connections.svelte.js');
}

async function settle() {
	for (let i = 0; i < 20; i++) await Promise.resolve();
	await new Promise((r) => setTimeout(r, 0));
}

const record = (name, extra = {}) => ({
	name,
	host: 'localhost',
	database: 'ventas',
	port: 5432,
	user: 'ana',
	password: '',
	...extra
});

let logs;
beforeEach(() => {
	fake.reset();
	logs = { log: [], error: [] };
	vi.spyOn(console, 'log').mockImplementation((...a) => logs.log.push(a));
	vi.spyOn(console, 'error').mockImplementation((...a) => logs.error.push(a));
});
afterEach(() => vi.restoreAllMocks());

describe('stores and the disconnect subscription', () => {
	it('disconnects once at start, once per change to null, never for a record', async () => {
		const c = await freshModule();
		expect(fake.callsOf('database_disconnect')).toHaveLength(1);
		await settle();

		const seen = [];
		const stop = c.currentConnection.subscribe((v) => seen.push(v));
		const entry = record('A');
		c.currentConnection.set(entry);
		c.currentConnection.set(entry); // the same record again still notifies
		c.currentConnection.set(null);
		c.currentConnection.set(null); // null on null does not
		stop();
		expect(seen).toEqual([null, entry, entry, null]);
		await settle();
		expect(fake.callsOf('database_disconnect')).toHaveLength(2);
		expect(fake.calls.filter((call) => call.cmd !== 'database_disconnect')).toEqual([]);
	});

	it('writes the console text only when the disconnect succeeded', async () => {
		fake.handlers.database_disconnect = () => {
			throw new Error('sin servidor');
		};
		const c = await freshModule();
		await settle();
		expect(logs.log).toEqual([]);
		expect(logs.error.map((a) => a[0].message)).toEqual(['sin servidor']);
		expect(get(c.loadingCount)).toBe(0);

		fake.handlers.database_disconnect = () => 'Se desconectó de manera exitosa';
		c.currentConnection.set(record('A'));
		c.currentConnection.set(null);
		await settle();
		expect(logs.log).toEqual([['Desconectando base de datos...']]);
	});

	it('counts overlapping operations and drops the overlay only after the last', async () => {
		const first = deferred();
		const second = deferred();
		const pending = [first, second];
		fake.handlers.database_disconnect = () => pending.shift().promise;
		const c = await freshModule();
		expect(get(c.loadingCount)).toBe(1); // already up before any component exists

		c.startLoading();
		c.currentConnection.set(record('A'));
		c.currentConnection.set(null);
		expect(get(c.loadingCount)).toBe(3);

		first.resolve('ok');
		await settle();
		expect(get(c.loadingCount)).toBe(2);
		c.stopLoading();
		expect(get(c.loadingCount)).toBe(1);
		second.reject(new Error('x'));
		await settle();
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('a connection the back end closed', () => {
	const LOST =
		'Se perdió la conexión con el servidor de base de datos. Vuelva a abrirla desde "Conexión".';

	it('clears the current connection when any command answers that it was lost', async () => {
		const c = await freshModule();
		await settle();
		expect(c.CONNECTION_LOST).toBe(LOST);
		const entry = record('A');
		c.currentConnection.set(entry);
		fake.handlers.get_schemas = () => {
			throw new Error('Falló al tratar de consultar los esquemas: \'ERROR:  otra cosa\'');
		};
		await expect(c.getSchemas()).rejects.toThrow('otra cosa');
		expect(get(c.currentConnection)).toBe(entry);

		const disconnects = fake.callsOf('database_disconnect').length;
		fake.handlers.kmeans_main = () => {
			throw new Error(LOST);
		};
		// A page's own call, not through this module: the text still reaches the caller.
		const { invoke } = await import('$lib/shell');
		await expect(invoke('kmeans_main', {})).rejects.toThrow(LOST);
		expect(get(c.currentConnection)).toBeNull();
		await settle();
		expect(fake.callsOf('database_disconnect')).toHaveLength(disconnects + 1);
	});
});

describe('cancelQuery and the browsing calls', () => {
	it('makes no call without a current connection, and passes its keys otherwise', async () => {
		fake.handlers.cancel_query = () => null;
		const c = await freshModule();
		await expect(c.cancelQuery(null, 77)).resolves.toBeUndefined();
		expect(fake.callsOf('cancel_query')).toEqual([]);

		const entry = record('A', { extra: 1 });
		await c.cancelQuery(entry, 77);
		expect(fake.callsOf('cancel_query')).toEqual([
			{ cmd: 'cancel_query', args: { connectionDetails: entry, pid: 77 } }
		]);

		fake.handlers.cancel_query = () => {
			throw new Error('Falló la cancelación');
		};
		await expect(c.cancelQuery(entry, 77)).rejects.toThrow('Falló la cancelación');
	});

	it('sends the argument keys of the browsing commands', async () => {
		fake.handlers.get_schemas = () => ['public'];
		fake.handlers.get_tables = () => ['t'];
		fake.handlers.get_columns = () => ['c'];
		const c = await freshModule();
		await c.getSchemas();
		await c.getTables('s"1');
		await c.getColumns('s"1', 'Año');
		expect(fake.calls.slice(1).map((call) => [call.cmd, call.args])).toEqual([
			['get_schemas', {}],
			['get_tables', { schema: 's"1' }],
			['get_columns', { schema: 's"1', table: 'Año' }]
		]);
	});
});

describe('readJsonFile and writeJsonFile', () => {
	it('writes two-space indented JSON with no line break at the end', async () => {
		const c = await freshModule();
		await c.writeJsonFile('x.json', [{ b: 1, a: 'ñ' }]);
		expect(fake.files.get('x.json')).toBe('[\n  {\n    "b": 1,\n    "a": "ñ"\n  }\n]');
	});

	const readFailures = [
		['a missing file', () => {}, 'No existe el archivo x.json'],
		['an empty file', () => fake.files.set('x.json', ''), null],
		['a text that is not JSON', () => fake.files.set('x.json', '[{'), null],
		[
			'an unreadable file',
			() => (fake.failures.readTextFile = new Error('Permiso denegado')),
			'Permiso denegado'
		]
	];
	it.each(readFailures)('rejects with the cause of %s, after the console text', async (_, arrange, message) => {
		const c = await freshModule();
		arrange();
		const failure = await c.readJsonFile('x.json').catch((e) => e);
		expect(failure).toBeInstanceOf(Error);
		if (message) expect(failure.message).toBe(message);
		expect(logs.error).toEqual([['Error reading file:', failure]]);
	});

	it('rejects a failed write with its cause, after the console text', async () => {
		const c = await freshModule();
		const cause = new Error('Disco lleno');
		fake.failures.writeTextFile = cause;
		await expect(c.writeJsonFile('x.json', [])).rejects.toBe(cause);
		expect(logs.error).toEqual([['Error writing file:', cause]]);
	});
});

describe('saved connections and the secret store', () => {
	it('moves passwords to the secret store and writes them empty', async () => {
		const c = await freshModule();
		const list = [record('A', { password: 'pa' }), record('B', { password: 'pb' })];
		await c.saveConnections(list);
		expect(Object.fromEntries(fake.secrets)).toEqual({ A: 'pa', B: 'pb' });
		const written = JSON.parse(fake.files.get('connections.json'));
		expect(written.map((e) => e.password)).toEqual(['', '']);
		// The page's own entries keep their passwords: they are what it connects with.
		expect(list.map((e) => e.password)).toEqual(['pa', 'pb']);
	});

	it('removes the passwords of entries renamed or deleted since the last read or write', async () => {
		fake.files.set('connections.json', JSON.stringify([record('A'), record('B'), record('C')]));
		fake.secrets.set('A', 'pa').set('B', 'pb').set('C', 'pc');
		const c = await freshModule();
		const list = await c.loadConnections();
		list[0].name = 'A2';
		await c.saveConnections([list[0], list[2]]);
		expect(Object.fromEntries(fake.secrets)).toEqual({ A2: 'pa', C: 'pc' });
		await c.saveConnections([list[2]]);
		expect(Object.fromEntries(fake.secrets)).toEqual({ C: 'pc' });
	});

	it('fills empty passwords from the store and keeps one still in the file', async () => {
		fake.files.set(
			'connections.json',
			JSON.stringify([
				record('Archivo', { password: 'del-archivo' }),
				record('Guardada'),
				record('Ninguna'),
				{ name: 'Sin clave', host: 'h' }
			])
		);
		fake.secrets.set('Archivo', 'vieja').set('Guardada', 'secreta');
		const c = await freshModule();
		const list = await c.loadConnections();
		expect(list.map((e) => e.password)).toEqual(['del-archivo', 'secreta', '', '']);

		await c.saveConnections(list);
		expect(fake.secrets.get('Archivo')).toBe('del-archivo');
		expect(JSON.parse(fake.files.get('connections.json'))[0].password).toBe('');
	});

	it('keeps key order and unknown keys through a read and a write', async () => {
		const text = JSON.stringify(
			[{ user: 'u', port: 6543, name: 'N', nota: { a: [1, 2] }, host: 'h', password: '', database: 'd' }],
			null,
			2
		);
		fake.files.set('connections.json', text);
		const c = await freshModule();
		await c.saveConnections(await c.loadConnections());
		expect(fake.files.get('connections.json')).toBe(text);
	});

	const storeFailures = [
		['getPassword', 'load', 'Error reading file:'],
		['setPassword', 'save', 'Error writing file:'],
		['deletePassword', 'save', 'Error writing file:']
	];
	it.each(storeFailures)('a failing %s fails the %s like the file would', async (operation, which, text) => {
		const before = JSON.stringify([record('Vieja'), record('Otra')]);
		fake.files.set('connections.json', before);
		const c = await freshModule();
		const list = which === 'save' ? await c.loadConnections() : null;
		const cause = new Error('El almacén está bloqueado');
		fake.failures[operation] = cause;
		const run = which === 'save' ? c.saveConnections([list[1]]) : c.loadConnections();
		await expect(run).rejects.toBe(cause);
		expect(logs.error).toEqual([[text, cause]]);
		expect(fake.files.get('connections.json')).toBe(before); // nothing half-written
	});

	it('refuses a file that is JSON but not a list of entries', async () => {
		const c = await freshModule();
		for (const text of ['{"name":"A"}', '[1]', '["A"]', 'null']) {
			fake.files.set('connections.json', text);
			await expect(c.loadConnections(), text).rejects.toThrow();
		}
		expect(logs.error.every((a) => a[0] === 'Error reading file:')).toBe(true);
	});

	it('hands the read started ahead to the first load only, and later loads read anew', async () => {
		fake.files.set('connections.json', JSON.stringify([record('A')]));
		fake.secrets.set('A', 'pa');
		const c = await freshModule();
		c.readConnectionsAhead();
		await settle();
		const first = await c.loadConnections();
		expect(first.map((e) => [e.name, e.password])).toEqual([['A', 'pa']]);

		await c.saveConnections([...first, record('B', { password: 'pb' })]);
		const second = await c.loadConnections();
		expect(second.map((e) => [e.name, e.password])).toEqual([
			['A', 'pa'],
			['B', 'pb']
		]);
	});

	it('drops a read ahead that a save overtook, so the next load shows the saved list', async () => {
		fake.files.set('connections.json', JSON.stringify([record('A')]));
		const c = await freshModule();
		c.readConnectionsAhead();
		await c.saveConnections([record('B', { password: 'pb' })]);
		const list = await c.loadConnections();
		expect(list.map((e) => [e.name, e.password])).toEqual([['B', 'pb']]);
	});

	it('fails the load that takes a failed read ahead, reported once and never unhandled', async () => {
		const c = await freshModule();
		c.readConnectionsAhead(); // there is no file yet
		await settle();
		expect(logs.error).toHaveLength(1);
		await expect(c.loadConnections()).rejects.toThrow();
		expect(logs.error).toHaveLength(1);

		fake.files.set('connections.json', JSON.stringify([record('A')]));
		expect((await c.loadConnections()).map((e) => e.name)).toEqual(['A']);
	});

	it('lets the last save started decide the file, even when an earlier one is slower', async () => {
		const c = await freshModule();
		const slow = deferred();
		fake.holds.setPassword = slow.promise; // the first save waits inside the secret store
		const one = c.saveConnections([record('Uno')]);
		const two = c.saveConnections([record('Dos')]);
		await settle();
		expect(fake.files.has('connections.json')).toBe(false);
		slow.resolve();
		await Promise.all([one, two]);
		expect(JSON.parse(fake.files.get('connections.json')).map((e) => e.name)).toEqual(['Dos']);
		expect([...fake.secrets.keys()]).toEqual(['Dos']);
	});
});
