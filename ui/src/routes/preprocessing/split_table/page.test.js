import '$lib/test_support/jsdom_gaps.js';
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { freshPageApplication, freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const CONNECTION = { name: 'A', host: 'h', database: 'd', port: 5432, user: 'u', password: 'p' };
const SPLIT_SCHEMA = 'algoritmos_arbol_datos';
const SCHEMAS = ['public', 'ventas', SPLIT_SCHEMA];
const TABLES = {
	public: { iris: 150, cien: 100, noventa: 90 },
	ventas: { iris: 12 },
	[SPLIT_SCHEMA]: {}
};

function serve() {
	fake.handlers.get_schemas = () => SCHEMAS;
	fake.handlers.get_tables = ({ schema }) => Object.keys(TABLES[schema] ?? {});
	fake.handlers.get_columns = () => ['a'];
	fake.handlers.get_table_row_count = ({ schema, table }) => TABLES[schema][table];
	fake.handlers.divide_table_manual = () => 'ok';
}

let render;
let cleanup;
let fireEvent;
let screen;
let c;
let dialogs;
let goto;
let SplitTablePage;

async function openPage() {
	serve();
	render(SplitTablePage);
	await settle();
}

const select = (name) => document.querySelector(`select[name="${name}"]`);
async function pick(name, value) {
	await fireEvent.change(select(name), { target: { value } });
	await settle();
}
const text = (element) => element.textContent.replace(/\s+/g, ' ').trim();
const card = (title) => screen.getByRole('heading', { name: title }).closest('.card');
const ROWS = 'Cantidad de filas en la tabla: ';
const rowLine = (title) => [...card(title).querySelectorAll('p')].map(text).find((line) => line.startsWith(ROWS));
const counts = () =>
	['Tabla de origen', 'Tabla de entrenamiento', 'Tabla de pruebas'].map((title) =>
		rowLine(title).slice(ROWS.length)
	);
const nameIn = (title) => card(title).querySelector('input[type=text]');
const parts = () => [
	select('training-select-schema').value,
	nameIn('Tabla de entrenamiento').value,
	select('test-select-schema').value,
	nameIn('Tabla de pruebas').value
];
const summary = () => [...screen.getByTestId('resumen').querySelectorAll('p, li')].map(text);
const percentageField = () => screen.getByLabelText('Porcentaje entrenamiento %');
const createButton = () => screen.getByRole('button', { name: 'Crear nuevas tablas' });
const toggle = (label) => screen.getByRole('checkbox', { name: label });
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);

async function typePercentage(value) {
	await fireEvent.input(percentageField(), { target: { value } });
}
async function flip(label) {
	await fireEvent.click(toggle(label));
	await settle();
}
async function typeName(title, value) {
	await fireEvent.input(nameIn(title), { target: { value } });
}

const AUTOMATIC = 'Nombres Automaticos';
const OVERWRITE = 'Sobreescribir tablas de entrenamiento y prueba';
const SUMMARY_OVERWRITE =
	'Esta acción no afectará la tabla original, en su lugar crearán o sobreescribirán las siguientes tablas:';
const SUMMARY_CREATE = 'Esta acción no afectará la tabla original, en su lugar crearán las siguientes tablas:';

// The first load transforms the page's whole module graph, which on a loaded machine takes longer
// than a hook may; later fresh starts reuse the transformed modules.
beforeAll(() => import('./+page.svelte'), 60_000);

const { errors } = freshPageTests();
beforeEach(async () => {
	({ render, cleanup, fireEvent, screen, c, dialogs } = await freshPageApplication());
	({ goto } = await import('$app/navigation'));
	SplitTablePage = (await import('./+page.svelte')).default;
	await settle();
	c.currentConnection.set(CONNECTION);
});
afterEach(() => {
	cleanup();
});

describe('opening the page', () => {
	it('shows no counts, asks for valid data and keeps the button disabled', async () => {
		await openPage();
		expect(counts()).toEqual(['-', '-', '-']);
		expect(summary()).toEqual([SUMMARY_OVERWRITE, 'Selecciones datos validos']);
		expect(createButton().disabled).toBe(true);
		expect(percentageField().value).toBe('70');
		expect(toggle(AUTOMATIC).checked).toBe(true);
		expect(toggle(OVERWRITE).checked).toBe(true);
		// Every picker takes "public" by itself; the part pickers and names wait, disabled.
		expect(parts()).toEqual(['public', '', 'public', '']);
		expect(nameIn('Tabla de entrenamiento').disabled).toBe(true);
		expect(select('test-select-schema').disabled).toBe(true);
		expect(goto).not.toHaveBeenCalled();
	});

	it('goes to the notice page without a connection', async () => {
		c.currentConnection.set(null);
		await openPage();
		expect(goto).toHaveBeenCalledWith('/disconnected');
	});
});

describe('the expected row counts', () => {
	it.each([
		['iris', '70', ['150', '105', '45']],
		['cien', '57', ['100', '56', '44']],
		['noventa', '70', ['90', '62', '28']],
		['iris', '', ['150', '-', '150']]
	])('%s at %s percent gives the counts %j', async (table, percentage, expected) => {
		await openPage();
		await pick('default-select-table', table);
		await typePercentage(percentage);
		expect(counts()).toEqual(expected);
	});
});

describe('automatic names', () => {
	it('name the parts after the source and the percentage in the split schema', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_iris_e70', SPLIT_SCHEMA, 'public_iris_p30']);
		expect(summary()).toEqual([
			SUMMARY_OVERWRITE,
			`${SPLIT_SCHEMA} . public_iris_e70 con 105 datos`,
			`${SPLIT_SCHEMA} . public_iris_p30 con 45 datos`
		]);
		expect(createButton().disabled).toBe(false);
	});

	it('follow the percentage only after the toggle or a source change', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		await typePercentage('80');
		expect(counts()).toEqual(['150', '120', '30']);
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_iris_e70', SPLIT_SCHEMA, 'public_iris_p30']);

		await flip(AUTOMATIC);
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_iris_e70', SPLIT_SCHEMA, 'public_iris_p30']);
		expect(nameIn('Tabla de entrenamiento').disabled).toBe(false);
		expect(select('training-select-schema').disabled).toBe(false);

		await flip(AUTOMATIC);
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_iris_e80', SPLIT_SCHEMA, 'public_iris_p20']);
		expect(nameIn('Tabla de pruebas').disabled).toBe(true);

		await typePercentage('60');
		await pick('default-select-table', 'cien');
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_cien_e60', SPLIT_SCHEMA, 'public_cien_p40']);
		expect(counts()).toEqual(['100', '60', '40']);
	});

	it('are left alone while the toggle is off', async () => {
		await openPage();
		await flip(AUTOMATIC);
		await pick('default-select-table', 'iris');
		expect(parts()).toEqual(['public', '', 'public', '']);
		expect(counts()).toEqual(['150', '105', '45']);
	});

	it('forget the source table as soon as another schema is picked', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		await pick('default-select-schema', 'ventas');
		expect(select('default-select-table').value).toBe('');
		expect(counts()).toEqual(['-', '-', '-']);
		expect(parts()).toEqual([SPLIT_SCHEMA, '', SPLIT_SCHEMA, '']);
		expect(fake.callsOf('get_table_row_count').map((call) => call.args)).toEqual([{ schema: 'public', table: 'iris' }]);
		await pick('default-select-table', 'iris');
		expect(parts()).toEqual([SPLIT_SCHEMA, 'ventas_iris_e70', SPLIT_SCHEMA, 'ventas_iris_p30']);
		expect(counts()).toEqual(['12', '8', '4']);
	});
});

describe('"Crear nuevas tablas"', () => {
	// From iris at 70 % with automatic names, every case changes one thing.
	const cases = [
		['nothing changed', false, async () => {}],
		['a percentage of 1', false, () => typePercentage('1')],
		['a percentage of 99', false, () => typePercentage('99')],
		['a percentage of 0', true, () => typePercentage('0')],
		['a percentage of 100', true, () => typePercentage('100')],
		['an emptied percentage', true, () => typePercentage('')],
		// The split takes a whole number: a fraction would only be refused in the shell's words.
		['a percentage of 50.5', true, () => typePercentage('50.5')],
		['a percentage of 0.5', true, () => typePercentage('0.5')],
		['a percentage of 70.0', false, () => typePercentage('70.0')],
		['no source table', true, () => pick('default-select-schema', SPLIT_SCHEMA)],
		[
			'an emptied training name',
			true,
			async () => {
				await flip(AUTOMATIC);
				await typeName('Tabla de entrenamiento', '');
			}
		],
		[
			'an emptied test name',
			true,
			async () => {
				await flip(AUTOMATIC);
				await typeName('Tabla de pruebas', '');
			}
		]
	];
	it.each(cases)('with %s is disabled: %s', async (_, disabled, change) => {
		await openPage();
		await pick('default-select-table', 'iris');
		await change();
		expect(createButton().disabled).toBe(disabled);
		expect(summary().includes('Selecciones datos validos')).toBe(disabled);
	});

	it('waits for a row count in flight', async () => {
		await openPage();
		const count = deferred();
		fake.handlers.get_table_row_count = () => count.promise;
		await pick('default-select-table', 'iris');
		expect(summary()).toHaveLength(3);
		expect(createButton().disabled).toBe(true);
		count.resolve(150);
		await settle();
		expect(createButton().disabled).toBe(false);
	});

	it('announces "o sobreescribirán" only while overwriting', async () => {
		await openPage();
		await flip(OVERWRITE);
		expect(summary()[0]).toBe(SUMMARY_CREATE);
		await flip(OVERWRITE);
		expect(summary()[0]).toBe(SUMMARY_OVERWRITE);
	});

	it('splits, reports the parts and starts the source again once its picker has reloaded', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		await flip(OVERWRITE);
		const split = deferred();
		fake.handlers.divide_table_manual = () => split.promise;
		const schemas = deferred();
		fake.handlers.get_schemas = () => schemas.promise;
		await fireEvent.click(createButton());
		c.progressMessage.set('Dividiendo Tabla...');
		split.resolve('ok');
		await settle();

		expect(fake.callsOf('divide_table_manual').map((call) => call.args)).toEqual([
			{
				sourceSchema: 'public',
				sourceTable: 'iris',
				trainingSchema: SPLIT_SCHEMA,
				trainingTable: 'public_iris_e70',
				testSchema: SPLIT_SCHEMA,
				testTable: 'public_iris_p30',
				overwrite: false,
				percentage: 70
			}
		]);
		expect(alerts()).toEqual([
			[
				'Éxito',
				`Se creó la tabla "public_iris_e70" en el esquema "${SPLIT_SCHEMA}" y "public_iris_p30" en el esquema "${SPLIT_SCHEMA}"`,
				'Vale'
			]
		]);
		expect(counts()).toEqual(['-', '-', '-']);
		expect(parts()).toEqual([SPLIT_SCHEMA, '', SPLIT_SCHEMA, '']);
		expect(select('default-select-table').value).toBe('');
		// The overlay stays up until the source picker's schema list has come back.
		expect(get(c.loadingCount)).toBeGreaterThan(0);
		expect(get(c.progressMessage)).toBe('Dividiendo Tabla...');
		schemas.resolve([...SCHEMAS, 'nuevo']);
		await settle();
		expect([...select('default-select-schema').options].map((o) => o.value)).toContain('nuevo');
		expect(select('default-select-schema').value).toBe('public');
		expect(get(c.progressMessage)).toBe('');
		expect(get(c.loadingCount)).toBe(0);
		expect(toggle(OVERWRITE).checked).toBe(false);
		expect(percentageField().value).toBe('70');
		expect(createButton().disabled).toBe(true);
	});

	it('sends names typed by hand as they are', async () => {
		await openPage();
		await flip(AUTOMATIC);
		await pick('default-select-table', 'iris');
		await pick('training-select-schema', 'ventas');
		await typeName('Tabla de entrenamiento', ' Entrenamiento Año ');
		await typeName('Tabla de pruebas', 'prueba');
		expect(summary().slice(1)).toEqual(['ventas . Entrenamiento Año con 105 datos', 'public . prueba con 45 datos']);
		await fireEvent.click(createButton());
		await settle();
		const [call] = fake.callsOf('divide_table_manual');
		expect([call.args.trainingSchema, call.args.trainingTable, call.args.testSchema, call.args.testTable]).toEqual([
			'ventas',
			' Entrenamiento Año ',
			'public',
			'prueba'
		]);
	});

	it('shows a refusal in the "Error" alert and keeps every value', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		const refusal = "Falló al tratar de dividir la tabla: 'El nombre de la tabla de prueba supera los 63 bytes'";
		fake.handlers.divide_table_manual = () => {
			throw new Error(refusal);
		};
		await fireEvent.click(createButton());
		await settle();
		expect(alerts()).toEqual([['Error', refusal, 'Vale']]);
		expect(counts()).toEqual(['150', '105', '45']);
		expect(parts()).toEqual([SPLIT_SCHEMA, 'public_iris_e70', SPLIT_SCHEMA, 'public_iris_p30']);
		expect(select('default-select-table').value).toBe('iris');
		expect(fake.callsOf('get_schemas')).toHaveLength(3);
		expect(get(c.loadingCount)).toBe(0);
		expect(createButton().disabled).toBe(false);
	});
});

describe('a rejected row count', () => {
	it('goes to the console only and leaves the count shown before', async () => {
		await openPage();
		await pick('default-select-table', 'iris');
		fake.handlers.get_table_row_count = () => {
			throw new Error('Falló al tratar de contar las filas');
		};
		await pick('default-select-table', 'cien');
		expect(counts()).toEqual(['150', '105', '45']);
		expect(errors.map((e) => e[0].message)).toEqual(['Falló al tratar de contar las filas']);
		expect(alerts()).toEqual([]);
		expect(get(c.loadingCount)).toBe(0);
	});
});
