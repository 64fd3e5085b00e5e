import '$lib/test_support/jsdom_gaps.js';
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { freshPageApplication, freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const CONNECTION = { name: 'e', host: 'localhost', database: 'd', port: 5432, user: 'u', password: 'p' };
const PREVIEW = [
	['id', 'Nombre', 'precio'],
	['1', 'Café; con leche', '2.5'],
	['2', 'Té', '1.75']
];
const DIALOG_OPTIONS = {
	multiple: false,
	directory: false,
	filters: [
		{ name: 'CSV', extensions: ['txt', 'csv'] },
		{ name: 'Todos', extensions: ['*'] }
	]
};

// Every test is a fresh start of the page application (see the connection page's tests).
let render;
let cleanup;
let fireEvent;
let screen;
let c;
let dialogs;
let navigation;
let ImportCsvPage;

async function openPage({ connected = true } = {}) {
	if (connected) c.currentConnection.set(CONNECTION);
	const page = render(ImportCsvPage);
	await settle();
	return page;
}

const field = (label) => screen.getByLabelText(label);
const button = (name) => screen.getByRole('button', { name });
const createButton = () => button('Crear tabla con datos');
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);
const nameCells = () => screen.queryAllByRole('textbox', { name: /^Nombre de la columna/ });
const typeSelects = () => screen.queryAllByRole('combobox', { name: /^Tipo de la columna/ });
const shownHeaders = () => nameCells().map((cell, i) => [cell.textContent, typeSelects()[i].value]);
const shownRows = () =>
	[...document.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));

async function type(label, value) {
	await fireEvent.input(field(label), { target: { value } });
}

async function rename(index, name) {
	await fireEvent.input(nameCells()[index], { target: { innerText: name } });
}

async function chooseType(index, datatype) {
	await fireEvent.change(typeSelects()[index], { target: { value: datatype } });
}

async function click(name) {
	await fireEvent.click(button(name));
	await settle();
}

// A form ready to import: a path, a table name, "public" picked by the picker, one preview made.
async function readyPage(preview = PREVIEW) {
	fake.handlers.get_csv_first_rows = () => preview;
	await openPage();
	await type('Ruta del archivo', '/datos/ventas.csv');
	await type('Nombre de la tabla', 'ventas');
	await click('Previsualizar datos');
}

const { errors } = freshPageTests();
// The first load of the component kit behind the picker takes seconds on a busy machine; done once
// here with time to spare, it weighs on no test's own start. (The kit alone: the page would bring
// the connections module and its start-up call along.)
beforeAll(() => import('@skeletonlabs/skeleton-svelte'), 60_000);
beforeEach(async () => {
	({ render, cleanup, fireEvent, screen, c, dialogs } = await freshPageApplication());
	navigation = await import('$app/navigation');
	navigation.goto.mockClear();
	ImportCsvPage = (await import('./+page.svelte')).default;
	fake.handlers.get_schemas = () => ['algoritmos_arbol', 'public'];
	fake.handlers.get_tables = () => [];
	await settle();
});
afterEach(() => {
	cleanup();
});

describe('opening the page', () => {
	it('goes to the notice without a connection, and stays with one', async () => {
		await openPage({ connected: false });
		expect(navigation.goto).toHaveBeenCalledWith('/disconnected');
		cleanup();
		navigation.goto.mockClear();
		await openPage();
		expect(navigation.goto).not.toHaveBeenCalled();
	});

	it('starts from the initial form, "public" picked and the 14 encodings offered', async () => {
		await openPage();
		const values = ['Ruta del archivo', 'Codificación', 'Separador', 'Comillas', 'String Para NULL', 'Nombre de la tabla'];
		expect(values.map((label) => field(label).value)).toEqual(['', 'Utf8', ';', '"', 'NULL', '']);
		expect([...field('Codificación').options].map((o) => [o.value, o.textContent])).toEqual(
			[
				'Utf8', 'Utf16', 'Latin1', 'Cp1252', 'Iso8859_2', 'Iso8859_5', 'Iso8859_15', 'Cp1251',
				'Koi8R', 'ShiftJis', 'Gbk', 'Big5', 'EucJp', 'MacRoman'
			].map((name) => [name, name])
		);
		expect(document.querySelector('select[name="default-select-schema"]').value).toBe('public');
		expect(nameCells()).toEqual([]);
		expect(shownRows()).toEqual([]);
		expect(button('Previsualizar datos').disabled).toBe(false);
		expect(screen.getByText('presione en los encabezados para editarlos')).toBeTruthy();
	});
});

describe('"Crear tabla con datos" is enabled', () => {
	// Most cases start from the ready form (path, table, "public", a preview) and change one thing.
	const fromReady = (change) => async () => {
		await readyPage();
		await change();
	};
	it.each([
		['with everything filled in and a preview', fromReady(async () => {}), true],
		['not before a preview, however filled in', async () => {
			await openPage();
			await type('Ruta del archivo', '/datos/ventas.csv');
			await type('Nombre de la tabla', 'ventas');
		}, false],
		['not with an empty path', fromReady(() => type('Ruta del archivo', '')), false],
		['not with an empty separator', fromReady(() => type('Separador', '')), false],
		['not with an empty quote', fromReady(() => type('Comillas', '')), false],
		['not with an empty null text', fromReady(() => type('String Para NULL', '')), false],
		['not with an empty table name', fromReady(() => type('Nombre de la tabla', '')), false],
		['with a table name of blanks only', fromReady(() => type('Nombre de la tabla', '   ')), true],
		['not without a schema (no "public" to pre-select)', async () => {
			fake.handlers.get_schemas = () => ['ventas'];
			await readyPage();
		}, false],
		['after a preview of a header with no records', () => readyPage([['a', 'b']]), true],
		['still after a refused second preview', fromReady(async () => {
			fake.handlers.get_csv_first_rows = () => {
				throw new Error('Comillas no validas');
			};
			await click('Previsualizar datos');
		}), true]
	])('%s', async (_, arrange, enabled) => {
		await arrange();
		expect(createButton().disabled).toBe(!enabled);
	});
});

describe('the preview', () => {
	it('sends the form as typed and shows the header over the records, as plain text', async () => {
		const preview = [['<b>id</b>', 'Descripción'], ['<img src=x onerror=alert(1)>', 'línea 1\nlínea 2']];
		fake.handlers.get_csv_first_rows = () => preview;
		await openPage();
		await type('Ruta del archivo', ' /datos/año.csv');
		await fireEvent.change(field('Codificación'), { target: { value: 'Cp1252' } });
		await type('Separador', ',');
		await type('Comillas', "'");
		const held = deferred();
		fake.handlers.get_csv_first_rows = () => held.promise;
		await fireEvent.click(button('Previsualizar datos'));
		expect(get(c.loadingCount)).toBe(1);
		held.resolve(preview);
		await settle();

		expect(fake.callsOf('get_csv_first_rows').map((call) => call.args)).toEqual([
			{ filePath: ' /datos/año.csv', delimiter: ',', quote: "'", encoding: 'Cp1252' }
		]);
		expect(shownHeaders()).toEqual([['<b>id</b>', 'TEXT'], ['Descripción', 'TEXT']]);
		expect(shownRows()).toEqual([['<img src=x onerror=alert(1)>', 'línea 1\nlínea 2']]);
		expect(document.querySelector('table b, table img')).toBeNull();
		expect(get(c.loadingCount)).toBe(0);
	});

	it('sends an empty path unchanged and shows the refusal, keeping the earlier preview', async () => {
		await readyPage();
		const refusal = "Error leyendo el archivo: 'No such file or directory (os error 2)'";
		fake.handlers.get_csv_first_rows = () => {
			throw new Error(refusal);
		};
		await type('Ruta del archivo', '');
		await click('Previsualizar datos');
		expect(fake.callsOf('get_csv_first_rows').at(-1).args.filePath).toBe('');
		expect(alerts()).toEqual([['Error', refusal, 'Vale']]);
		expect(shownHeaders()).toEqual([['id', 'TEXT'], ['Nombre', 'TEXT'], ['precio', 'TEXT']]);
		expect(shownRows()).toEqual(PREVIEW.slice(1));
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('editing the headers', () => {
	it('imports the names in the case typed with the chosen types, in column order', async () => {
		fake.handlers.table_from_file = () => null;
		await readyPage();
		await rename(1, 'Nombre Del PRODUCTO');
		await rename(2, '');
		await chooseType(0, 'INTEGER');
		await chooseType(2, 'REAL');
		expect(shownHeaders()).toEqual([['id', 'INTEGER'], ['Nombre Del PRODUCTO', 'TEXT'], ['', 'REAL']]);
		await click('Crear tabla con datos');
		const [call] = fake.callsOf('table_from_file');
		expect(call.args.headers).toEqual([
			{ name: 'id', datatype: 'INTEGER' },
			{ name: 'Nombre Del PRODUCTO', datatype: 'TEXT' },
			{ name: '', datatype: 'REAL' }
		]);
	});

	it('starts afresh at a second preview: the new names, every type back to "TEXT"', async () => {
		fake.handlers.table_from_file = () => null;
		await readyPage();
		await rename(0, 'codigo');
		await chooseType(0, 'INTEGER');
		await chooseType(2, 'REAL');
		fake.handlers.get_csv_first_rows = () => [['id', 'Nombre', 'precio', 'stock'], ['1', 'x', '2', '3']];
		await click('Previsualizar datos');
		expect(shownHeaders()).toEqual([['id', 'TEXT'], ['Nombre', 'TEXT'], ['precio', 'TEXT'], ['stock', 'TEXT']]);
		expect(shownRows()).toEqual([['1', 'x', '2', '3']]);
		await click('Crear tabla con datos');
		expect(fake.callsOf('table_from_file')[0].args.headers).toEqual(
			['id', 'Nombre', 'precio', 'stock'].map((name) => ({ name, datatype: 'TEXT' }))
		);
	});
});

describe('the import', () => {
	it('sends the eight arguments of the moment, reports the success and empties the form', async () => {
		const held = deferred();
		fake.handlers.table_from_file = () => held.promise;
		await readyPage();
		await fireEvent.change(field('Codificación'), { target: { value: 'Latin1' } });
		await type('String Para NULL', '');
		await type('String Para NULL', 'NA');
		// Another file after the preview goes in under the earlier preview's columns.
		await type('Ruta del archivo', '/datos/otro.csv');
		await fireEvent.click(createButton());
		expect(get(c.loadingCount)).toBe(1);
		held.resolve(null);
		await settle();

		const [call] = fake.callsOf('table_from_file');
		expect(Object.keys(call.args)).toEqual([
			'filePath', 'delimiter', 'quote', 'encoding', 'nullString', 'table', 'schema', 'headers'
		]);
		expect(call.args).toEqual({
			filePath: '/datos/otro.csv',
			delimiter: ';',
			quote: '"',
			encoding: 'Latin1',
			nullString: 'NA',
			table: 'ventas',
			schema: 'public',
			headers: ['id', 'Nombre', 'precio'].map((name) => ({ name, datatype: 'TEXT' }))
		});
		expect(alerts()).toEqual([
			['Éxito', "Se creó la tabla 'ventas' en el esquema 'public', y se importó el CSV de manera existosa.", 'Vale']
		]);
		expect(field('Ruta del archivo').value).toBe('');
		expect(field('Nombre de la tabla').value).toBe('');
		expect(nameCells()).toEqual([]);
		expect(shownRows()).toEqual([]);
		const kept = ['Codificación', 'Separador', 'Comillas', 'String Para NULL'].map((l) => field(l).value);
		expect(kept).toEqual(['Latin1', ';', '"', 'NA']);
		expect(document.querySelector('select[name="default-select-schema"]').value).toBe('public');
		expect(createButton().disabled).toBe(true);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('shows a refusal unchanged and keeps everything for another try', async () => {
		const refusal = `Fallo al copiar el CSV: 'ERROR:  invalid input syntax for type integer: "x"'`;
		fake.handlers.table_from_file = () => {
			throw new Error(refusal);
		};
		await readyPage();
		await chooseType(0, 'INTEGER');
		await click('Crear tabla con datos');
		expect(alerts()).toEqual([['Error', refusal, 'Vale']]);
		expect(field('Ruta del archivo').value).toBe('/datos/ventas.csv');
		expect(field('Nombre de la tabla').value).toBe('ventas');
		expect(shownHeaders()).toEqual([['id', 'INTEGER'], ['Nombre', 'TEXT'], ['precio', 'TEXT']]);
		expect(shownRows()).toEqual(PREVIEW.slice(1));
		expect(createButton().disabled).toBe(false);
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('"Elegir Archivo"', () => {
	it('asks for one CSV file and puts the chosen path in the field, or empties it on cancel', async () => {
		await openPage();
		fake.dialogAnswer = '/home/ana/Datos del año.csv';
		await click('Elegir Archivo');
		expect(fake.dialogs).toEqual([DIALOG_OPTIONS]);
		expect(field('Ruta del archivo').value).toBe('/home/ana/Datos del año.csv');

		await type('Ruta del archivo', '/escrita/a/mano.csv');
		fake.dialogAnswer = null;
		await click('Elegir Archivo');
		expect(field('Ruta del archivo').value).toBe('');
		expect(fake.dialogs).toHaveLength(2);
		expect(get(c.loadingCount)).toBe(0);
		expect(alerts()).toEqual([]);
	});

	it('leaves the path alone and shows nothing when the dialog cannot open', async () => {
		await openPage();
		await type('Ruta del archivo', '/escrita/a/mano.csv');
		fake.failures.open = new Error('Opciones del diálogo no válidas');
		await click('Elegir Archivo');
		expect(field('Ruta del archivo').value).toBe('/escrita/a/mano.csv');
		expect(alerts()).toEqual([]);
		expect(errors.at(-1)[0].message).toBe('Opciones del diálogo no válidas');
	});
});
