import '$lib/test_support/jsdom_gaps.js';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { sampleConnection } from '../../../../config/app.json';
import { nextEntryName } from './entries.js';
import { freshPageApplication, freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);

const FILE = 'connections.json';

// Every test is a fresh start of the page application: the modules (Svelte's runtime and the
// testing library bound to it included) are loaded anew.
let render;
let cleanup;
let fireEvent;
let screen;
let c; // the connections module of this test's start of the page application
let dialogs;
let ConnectionPage;

async function openPage() {
	const page = render(ConnectionPage);
	await settle();
	return page;
}

const names = () => screen.getAllByRole('radio').map((r) => r.parentElement.textContent.trim());
const selected = () => screen.getAllByRole('radio').find((r) => r.checked).parentElement.textContent.trim();
const field = (label) => screen.getByLabelText(label);
const connectButton = () => screen.getByRole('button', { name: 'Guardar y Conectar' });
const fileList = () => JSON.parse(fake.files.get(FILE));
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);

function formValues() {
	return ['Nombre de la conexión', 'Host', 'puerto', 'Base de datos', 'Usuario', 'Contraseña'].map(
		(label) => field(label).value
	);
}

async function type(label, value) {
	await fireEvent.input(field(label), { target: { value } });
}

const entry = (name, extra = {}) => ({
	name,
	host: 'db.local',
	database: 'ventas',
	port: 5433,
	user: 'ana',
	password: '',
	...extra
});

const { errors } = freshPageTests();
beforeEach(async () => {
	({ render, cleanup, fireEvent, screen, c, dialogs } = await freshPageApplication());
	ConnectionPage = (await import('./+page.svelte')).default;
	await settle();
});
afterEach(() => {
	cleanup();
});

describe('opening the page', () => {
	it('shows the sample entry when there is no file, and writes none', async () => {
		await openPage();
		expect(names()).toEqual(['Prueba']);
		expect(selected()).toBe('Prueba');
		expect(formValues()).toEqual(['Prueba', 'localhost', '5432', 'matekdd', 'postgres', sampleConnection.password]);
		expect(field('Contraseña').type).toBe('password');
		expect(fake.files.has(FILE)).toBe(false);
		expect(errors[0][0]).toBe('Error reading file:');
		expect(get(c.loadingCount)).toBe(0);
	});

	it.each([
		['empty', ''],
		['not JSON', '[{"name": '],
		['JSON but no list of entries', '{"name": "A"}']
	])('keeps the sample list when the file is %s', async (_, text) => {
		fake.files.set(FILE, text);
		await openPage();
		expect(names()).toEqual(['Prueba']);
		expect(fake.files.get(FILE)).toBe(text);
		expect(dialogs.dialogQueue.requests).toEqual([]);
	});

	it('shows the default entry alone for an empty list', async () => {
		fake.files.set(FILE, '[]');
		await openPage();
		expect(names()).toEqual(['Mi conexión']);
		expect(formValues()).toEqual(['Mi conexión', 'localhost', '5432', '', '', '']);
	});

	it('keeps the overlay up until the start-up disconnect and the read have both ended', async () => {
		vi.resetModules();
		({ render, cleanup, fireEvent, screen } = await import('@testing-library/svelte'));
		const disconnect = deferred();
		fake.handlers.database_disconnect = () => disconnect.promise;
		const read = deferred();
		fake.holds.readTextFile = read.promise;
		fake.files.set(FILE, JSON.stringify([entry('A')]));
		c = await import('$lib/connections.svelte.js');
		ConnectionPage = (await import('./+page.svelte')).default;
		render(ConnectionPage);
		expect(get(c.loadingCount)).toBe(2);
		read.resolve();
		await settle();
		expect(names()).toEqual(['A']);
		expect(get(c.loadingCount)).toBe(1);
		disconnect.resolve('ok');
		await settle();
		expect(get(c.loadingCount)).toBe(0);
	});

	it('fills the form from the file, the store filling empty passwords', async () => {
		fake.files.set(FILE, JSON.stringify([entry('A'), entry('B', { password: 'del-archivo' })]));
		fake.secrets.set('A', 'guardada');
		await openPage();
		expect(formValues()).toEqual(['A', 'db.local', '5433', 'ventas', 'ana', 'guardada']);
		await fireEvent.click(screen.getByLabelText('B'));
		expect(field('Contraseña').value).toBe('del-archivo');
	});
});

describe('entry names', () => {
	it.each([
		[['Mi conexión1', 'Mi conexión3'], 'Mi conexión2'],
		[['Mi conexión', 'Mi conexión 1'], 'Mi conexión1'],
		[['Mi conexión007', 'Mi conexión1', 'Mi conexión2'], 'Mi conexión3'],
		[['Mi conexión2', 'Mi conexiónx1', 'mi conexión1', 'Mi conexión1 '], 'Mi conexión1'],
		[['Mi conexión١'], 'Mi conexión1'] // only the decimal digits 0 to 9 count
	])('with %j the next new entry is %s', (taken, next) => {
		expect(nextEntryName(taken)).toBe(next);
	});

	it('"Añadir Conexión" puts the new entry at the top, selected, and saves without the overlay', async () => {
		fake.files.set(FILE, JSON.stringify([entry('Mi conexión1'), entry('Mi conexión3')]));
		await openPage();
		const hold = deferred();
		fake.holds.setPassword = hold.promise;
		await fireEvent.click(screen.getByRole('button', { name: 'Añadir Conexión' }));
		expect(get(c.loadingCount)).toBe(0);
		expect(names()).toEqual(['Mi conexión2', 'Mi conexión1', 'Mi conexión3']);
		expect(selected()).toBe('Mi conexión2');
		expect(formValues()).toEqual(['Mi conexión2', 'localhost', '5432', '', '', '']);
		hold.resolve();
		await settle();
		expect(fake.files.get(FILE)).toBe(
			JSON.stringify([{ ...entry('Mi conexión2'), host: 'localhost', database: '', port: 5432, user: '' }, entry('Mi conexión1'), entry('Mi conexión3')], null, 2)
		);
	});

	it('refuses to give the selected entry the name of another entry', async () => {
		const text = JSON.stringify([entry('A'), entry('B')], null, 2);
		fake.files.set(FILE, text);
		await openPage();
		await type('Nombre de la conexión', 'B');
		await type('Contraseña', 'x');
		await fireEvent.click(connectButton());
		await settle();
		expect(alerts()).toEqual([['Error', 'No puede tener 2 conexiones con el mismo nombre', 'Vale']]);
		expect(names()).toEqual(['A', 'B']);
		expect(fake.files.get(FILE)).toBe(text);
		expect(fake.callsOf('database_connect')).toEqual([]);
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('"Guardar y Conectar"', () => {
	it('is enabled only with all six fields filled and a port other than 0', async () => {
		await openPage();
		expect(connectButton().disabled).toBe(false);
		const blanks = [
			['Nombre de la conexión', ''],
			['Host', ''],
			['Base de datos', ''],
			['Usuario', ''],
			['Contraseña', ''],
			['puerto', '0'],
			['puerto', '']
		];
		for (const [label, value] of blanks) {
			const before = field(label).value;
			await type(label, value);
			expect(connectButton().disabled, `${label} = "${value}"`).toBe(true);
			await type(label, before);
			expect(connectButton().disabled).toBe(false);
		}
	});

	it('saves under the unchanged name, connects and reports the success', async () => {
		fake.files.set(FILE, JSON.stringify([{ nota: 'n', ...entry('A', { password: 'vieja' }) }, entry('B')]));
		fake.handlers.database_connect = () => 4242;
		await openPage();
		await type('Base de datos', 'matekdd');
		await type('Contraseña', 'nueva');
		await fireEvent.click(connectButton());
		await settle();

		const [call] = fake.callsOf('database_connect');
		expect(Object.keys(call.args.connectionDetails)).toEqual(['nota', 'name', 'host', 'database', 'port', 'user', 'password']);
		expect(call.args.connectionDetails).toMatchObject({ name: 'A', database: 'matekdd', password: 'nueva' });
		expect(get(c.backendPid)).toBe(4242);
		expect(get(c.currentConnection)).toMatchObject({ name: 'A', database: 'matekdd' });
		expect(alerts()).toEqual([['Éxito', 'Se conectó a la base de datos "matekdd" de manera existosa', 'Vale']]);
		expect(fileList()[0]).toEqual({ nota: 'n', ...entry('A', { database: 'matekdd' }) });
		expect(fake.secrets.get('A')).toBe('nueva');
		expect(get(c.loadingCount)).toBe(0);
	});

	it('writes the file before it connects and never connects after a failed write', async () => {
		fake.handlers.database_connect = () => {
			expect(fake.files.has(FILE)).toBe(true);
			return 1;
		};
		await openPage();
		await fireEvent.click(connectButton());
		await settle();
		expect(fake.callsOf('database_connect')).toHaveLength(1);

		fake.failures.writeTextFile = new Error('Disco lleno');
		await fireEvent.click(connectButton());
		await settle();
		expect(fake.callsOf('database_connect')).toHaveLength(1);
		expect(errors.at(-1)[0]).toBe('Error writing file:');
		expect(get(c.loadingCount)).toBe(0);
	});

	it('after a failed attempt while connected, shows the text and closes the connection', async () => {
		fake.files.set(FILE, JSON.stringify([entry('A', { password: 'p' })]));
		fake.handlers.database_connect = () => 7;
		await openPage();
		await fireEvent.click(connectButton());
		await settle();
		expect(get(c.currentConnection)).not.toBeNull();
		const disconnects = fake.callsOf('database_disconnect').length;

		const failure = "Falló la conexión al servidor de base de datos: 'la autentificación password falló'";
		fake.handlers.database_connect = () => {
			throw new Error(failure);
		};
		await type('Contraseña', 'mala');
		await fireEvent.click(connectButton());
		await settle();
		expect(get(c.currentConnection)).toBeNull();
		expect(fake.callsOf('database_disconnect')).toHaveLength(disconnects + 1);
		expect(alerts().at(-1)).toEqual(['Error', failure, 'Vale']);
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('"Eliminar"', () => {
	it('removes the selected entry, saves and selects the first', async () => {
		fake.files.set(FILE, JSON.stringify([entry('A'), entry('B')]));
		fake.secrets.set('A', 'pa').set('B', 'pb');
		await openPage();
		await fireEvent.click(screen.getByLabelText('B'));
		await fireEvent.click(screen.getByRole('button', { name: 'Eliminar' }));
		await settle();
		expect(names()).toEqual(['A']);
		expect(selected()).toBe('A');
		expect(fileList().map((e) => e.name)).toEqual(['A']);
		expect([...fake.secrets.keys()]).toEqual(['A']);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('leaves the default entry after the last one and writes it', async () => {
		await openPage();
		await fireEvent.click(screen.getByRole('button', { name: 'Eliminar' }));
		await settle();
		expect(names()).toEqual(['Mi conexión']);
		expect(formValues()).toEqual(['Mi conexión', 'localhost', '5432', '', '', '']);
		expect(fileList()).toEqual([{ name: 'Mi conexión', host: 'localhost', database: '', port: 5432, user: '', password: '' }]);
	});

	it('closes the connection of the current entry', async () => {
		fake.handlers.database_connect = () => 9;
		await openPage();
		await fireEvent.click(connectButton());
		await settle();
		const disconnects = fake.callsOf('database_disconnect').length;
		await fireEvent.click(screen.getByRole('button', { name: 'Eliminar' }));
		await settle();
		expect(get(c.currentConnection)).toBeNull();
		expect(fake.callsOf('database_disconnect')).toHaveLength(disconnects + 1);
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('selecting entries', () => {
	it('discards unsaved edits on another selection and keeps them on the same one', async () => {
		fake.files.set(FILE, JSON.stringify([entry('A'), entry('B')]));
		await openPage();
		await type('Usuario', 'editado');
		await fireEvent.click(screen.getByLabelText('A'));
		expect(field('Usuario').value).toBe('editado');
		await fireEvent.click(screen.getByLabelText('B'));
		await fireEvent.click(screen.getByLabelText('A'));
		expect(field('Usuario').value).toBe('ana');
	});

	it('shows the file list again on a second visit', async () => {
		fake.files.set(FILE, JSON.stringify([entry('A')]));
		const first = await openPage();
		await fireEvent.click(screen.getByRole('button', { name: 'Añadir Conexión' }));
		await settle();
		first.unmount();
		await openPage();
		expect(names()).toEqual(['Mi conexión1', 'A']);
	});
});
