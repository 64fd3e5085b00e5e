import '$lib/test_support/jsdom_gaps.js';
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { freshPageApplication, freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const CONNECTION = { name: 'A', host: 'h', database: 'd', port: 5432, user: 'u', password: 'p' };

// "public" holds the sample tables; "ventas" has no "public" beside it in the second fixture, so
// no picker chooses a schema by itself there.
const TABLES = {
	public: { iris: 150, vacia: 0, mil: 1000, clientes: 4200 },
	ventas: { abc: 3, notas: 2 }
};
const COLUMNS = {
	iris: ['sepal_length', 'species'],
	vacia: ['x'],
	abc: ['a', 'b', 'c'],
	notas: ['<b>texto</b>'],
	mil: ['mil_valores', 'species'],
	clientes: ['cliente', 'species']
};
// n groups numbered as the server numbers them, each with the count the function gives it.
const manyGroups = (n, count) =>
	Array.from({ length: n }, (_, i) => ({ row_num: i + 1, label: `v${i + 1}`, count: count(i) }));
const GROUPS = {
	species: [
		{ row_num: 1, label: 'setosa', count: 50 },
		{ row_num: 2, label: 'versicolor', count: 50 },
		{ row_num: 3, label: 'virginica', count: 50 }
	],
	sepal_length: [
		{ row_num: 1, label: '5.1', count: 9 },
		{ row_num: 2, label: 'NULL', count: 1 }
	],
	'<b>texto</b>': [{ row_num: 1, label: '<i>NULL</i>', count: 2 }],
	// As many groups as are drawn whole, the largest counts last.
	mil_valores: manyGroups(1000, (i) => 1 + (i % 7)),
	// 3000 groups: every fifth counts 5 (600 of them), the one after it 4 (600), the rest 1. The
	// chart's thousand are then the 600 fives and the first 400 fours, each in the order received.
	cliente: manyGroups(3000, (i) => [5, 4, 1, 1, 1][i % 5])
};

function serve(schemas) {
	fake.handlers.get_schemas = () => schemas;
	fake.handlers.get_tables = ({ schema }) => Object.keys(TABLES[schema] ?? {});
	fake.handlers.get_columns = ({ table }) => COLUMNS[table];
	fake.handlers.get_table_row_count = ({ schema, table }) => TABLES[schema][table];
	fake.handlers.get_column_data_distribution = ({ column }) => GROUPS[column] ?? [];
	fake.handlers.cut_table_columns = () => null;
}

let render;
let cleanup;
let fireEvent;
let screen;
let within;
let c; // this test's start of the connections module
let dialogs;
let Chart;
let goto;
let CutTablePage;

async function openPage(schemas = ['public', 'ventas']) {
	serve(schemas);
	render(CutTablePage);
	await settle();
}

const select = (name) => document.querySelector(`select[name="${name}"]`);
async function pick(name, value) {
	await fireEvent.change(select(name), { target: { value } });
	await settle();
}
const details = () => screen.getByTestId('detalles-tabla').textContent.trim();
const createButton = () => screen.getByRole('button', { name: 'Crear tabla' });
const nameField = () => screen.getByLabelText('Nombre de la tabla');
const overwriteToggle = () => screen.getByRole('checkbox', { name: 'Sobrescribir la tabla a crear' });
const columnRows = () => within(screen.getByRole('columnheader', { name: 'Mantener' }).closest('table')).getAllByRole('row').slice(1);
const columnRow = (name) => columnRows().find((row) => row.cells[0].textContent.trim() === name);
const rowTexts = () => columnRows().map((row) => [...row.cells].map((cell) => cell.textContent.trim()));
const highlighted = () => columnRows().filter((row) => row.getAttribute('aria-current') === 'true').map((row) => row.cells[0].textContent.trim());
const distributionTable = () => screen.getByRole('columnheader', { name: 'Etiqueta' }).closest('table');
const distributionRows = () =>
	within(distributionTable())
		.getAllByRole('row')
		.slice(1)
		.map((row) => [...row.cells].map((cell) => cell.textContent));
const distributionCalls = () => fake.callsOf('get_column_data_distribution').map((call) => call.args.column);
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);
const charts = () => Object.values(Chart.instances);
// The chart's one dataset as the page gives it; the bars' look follows the chart's width.
const chartDataset = (data, rest = {}) => ({
	label: 'Cantidad de datos',
	data,
	borderWidth: expect.any(Number),
	barPercentage: expect.any(Number),
	categoryPercentage: expect.any(Number),
	backgroundColor: '#0EA5E9',
	...rest
});
// The bars as Chart.js lays them out on a canvas of that width (jsdom lays out nothing by itself),
// where they come to stand: each one's width and border, and the width of one value's slot.
function barsAt(chart, width) {
	chart.stop();
	chart.resize(width, width / 2);
	chart.update('none');
	const bars = chart.getDatasetMeta(0).data;
	return {
		slot: chart.chartArea.width / bars.length,
		bars: bars.map((bar) => ({ width: bar.width, border: bar.options.borderWidth }))
	};
}

async function untick(name) {
	await fireEvent.click(within(columnRow(name)).getByRole('checkbox'));
	await settle();
}

// The first load transforms the page's whole module graph, which on a loaded machine takes longer
// than a hook may; later fresh starts reuse the transformed modules.
beforeAll(() => import('./+page.svelte'), 60_000);

const { errors } = freshPageTests();
beforeEach(async () => {
	({ render, cleanup, fireEvent, screen, within, c, dialogs } = await freshPageApplication());
	({ Chart } = await import('$lib/charts.js'));
	({ goto } = await import('$app/navigation'));
	CutTablePage = (await import('./+page.svelte')).default;
	await settle();
	c.currentConnection.set(CONNECTION);
});
afterEach(() => {
	cleanup();
});

describe('opening the page', () => {
	it('pre-selects "public" in both pickers and waits for a table', async () => {
		await openPage();
		expect(select('source-select-schema').value).toBe('public');
		expect(select('new-select-schema').value).toBe('public');
		expect(select('source-select-table').value).toBe('');
		expect(details()).toBe('Seleccione una tabla para ver los detalles');
		expect(screen.queryByText('Columnas')).toBeNull();
		expect(createButton().disabled).toBe(true);
		expect(fake.callsOf('get_table_row_count')).toEqual([]);
		expect(goto).not.toHaveBeenCalled();
	});

	it('goes to the notice page without a connection', async () => {
		c.currentConnection.set(null);
		await openPage();
		expect(goto).toHaveBeenCalledWith('/disconnected');
	});
});

describe('the source table', () => {
	it('shows a table of 150 rows with every column kept and the first one\'s distribution', async () => {
		await openPage();
		c.progressMessage.set('Copiando tabla Tabla...');
		await pick('source-select-table', 'iris');
		expect(details()).toBe('La tabla seleccionada tiene 150 filas');
		expect(fake.callsOf('get_table_row_count').map((call) => call.args)).toEqual([{ schema: 'public', table: 'iris' }]);
		expect(rowTexts()).toEqual([
			['sepal_length', 'Mantener columna'],
			['species', 'Mantener columna']
		]);
		expect(columnRows().every((row) => within(row).getByRole('checkbox').checked)).toBe(true);
		expect(highlighted()).toEqual(['sepal_length']);
		expect(fake.callsOf('get_column_data_distribution').map((call) => call.args)).toEqual([
			{ schema: 'public', table: 'iris', column: 'sepal_length' }
		]);
		expect(screen.getByText('Columnas seleccionada: sepal_length')).toBeTruthy();
		expect(distributionRows()).toEqual([
			['1', '5.1', '9'],
			['2', 'NULL', '1']
		]);
		expect(get(c.progressMessage)).toBe('');
		expect(get(c.loadingCount)).toBe(0);
	});

	it('draws the distribution as one bar chart, created once and updated in place', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		expect(charts()).toHaveLength(1);
		const [chart] = charts();
		expect(chart.config.type).toBe('bar');
		expect(chart.options.color).toBe('#fff');
		for (const axis of ['x', 'y']) {
			expect(chart.options.scales[axis].ticks.color).toBe('#fff');
			expect(chart.options.scales[axis].grid.color).toBe('#555');
		}
		expect(chart.options.scales.y.beginAtZero).toBe(true);
		expect(chart.options.scales.x.title.display).toBe(false);

		await fireEvent.click(columnRow('species').cells[0]);
		await settle();
		expect(charts()).toEqual([chart]);
		expect(chart.data.labels).toEqual(['setosa', 'versicolor', 'virginica']);
		expect(chart.data.datasets).toEqual([chartDataset([50, 50, 50])]);
		expect(screen.getByRole('heading', { name: 'Visualización de datos' })).toBeTruthy();
	});

	it('selects a column by a click on its row, its checkbox or its label, loading it once', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		await fireEvent.click(columnRow('species').cells[0]);
		await settle();
		expect(highlighted()).toEqual(['species']);
		expect(distributionRows().map((row) => row[1])).toEqual(['setosa', 'versicolor', 'virginica']);

		await untick('sepal_length');
		expect(highlighted()).toEqual(['sepal_length']);
		expect(rowTexts()[0]).toEqual(['sepal_length', 'No mantener columna']);

		await fireEvent.click(within(columnRow('species')).getByText('Mantener columna'));
		await settle();
		expect(rowTexts()[1]).toEqual(['species', 'No mantener columna']);

		// The row already selected loads again.
		await fireEvent.click(columnRow('species').cells[0]);
		await settle();
		expect(distributionCalls()).toEqual(['sepal_length', 'species', 'sepal_length', 'species', 'species']);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('shows a table without rows by its count alone, and keeps none of the columns before', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		await pick('source-select-table', 'vacia');
		expect(details()).toBe('La tabla seleccionada tiene 0 filas');
		expect(screen.queryByRole('columnheader', { name: 'Mantener' })).toBeNull();
		expect(fake.callsOf('get_columns').filter((call) => call.args.table === 'vacia')).toHaveLength(1); // the picker's own
		await fireEvent.input(nameField(), { target: { value: 'nueva' } });
		expect(createButton().disabled).toBe(true);
	});

	it('forgets the table and its details when another schema is picked', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		await pick('source-select-schema', 'ventas');
		expect(select('source-select-table').value).toBe('');
		expect(details()).toBe('Seleccione una tabla para ver los detalles');
		expect(screen.queryByRole('columnheader', { name: 'Mantener' })).toBeNull();
		expect(fake.callsOf('get_table_row_count')).toHaveLength(1);
	});

	it('shows names and values from the database as plain text', async () => {
		await openPage();
		await pick('source-select-schema', 'ventas');
		await pick('source-select-table', 'notas');
		expect(rowTexts()).toEqual([['<b>texto</b>', 'Mantener columna']]);
		expect(distributionRows()).toEqual([['1', '<i>NULL</i>', '2']]);
		expect(document.querySelector('main b, section b, section i')).toBeNull();
	});
});

describe('a column of many values', () => {
	const pagerButton = (name) => screen.getByRole('button', { name });
	const pageField = () => screen.getByRole('spinbutton', { name: /Página/ });
	const pageRange = () => screen.getByTestId('valores-pagina').textContent.trim();
	const undrawnLine = () => screen.queryByTestId('valores-sin-dibujar');
	const asRows = (groups) => groups.map((g) => [String(g.row_num), g.label, String(g.count)]);
	async function typePage(text) {
		await fireEvent.change(pageField(), { target: { value: text } });
		await settle();
	}

	it('shows up to a thousand values whole, in the order received, as it always has', async () => {
		await openPage();
		await pick('source-select-table', 'mil');
		expect(distributionRows()).toEqual(asRows(GROUPS.mil_valores));
		expect(screen.queryByRole('navigation', { name: 'Páginas de la distribución' })).toBeNull();
		expect(screen.queryByRole('button', { name: 'Página siguiente' })).toBeNull();
		const [chart] = charts();
		expect(chart.data.labels).toEqual(GROUPS.mil_valores.map((g) => g.label));
		expect(chart.data.datasets).toEqual([chartDataset(GROUPS.mil_valores.map((g) => g.count))]);
		expect(undrawnLine()).toBeNull();
		// The chart's card holds its heading and its canvas, nothing more.
		const card = screen.getByRole('heading', { name: 'Visualización de datos' }).parentElement;
		expect([...card.children].map((e) => e.tagName)).toEqual(['H3', 'CANVAS']);
	});

	it('lists every value in pages of a hundred, in the order received', async () => {
		await openPage();
		await pick('source-select-table', 'clientes');
		expect(get(c.loadingCount)).toBe(0);
		expect(distributionRows()).toEqual(asRows(GROUPS.cliente.slice(0, 100)));
		expect(pageRange()).toBe('Valores 1 a 100 de 3000');
		expect(screen.getByText('de 30')).toBeTruthy();
		expect(pagerButton('Página anterior').disabled).toBe(true);

		const seen = [...distributionRows()];
		for (let page = 2; page <= 30; page++) {
			await fireEvent.click(pagerButton('Página siguiente'));
			await settle();
			expect(pageField().value).toBe(String(page));
			seen.push(...distributionRows());
		}
		expect(seen).toEqual(asRows(GROUPS.cliente));
		expect(pageRange()).toBe('Valores 2901 a 3000 de 3000');
		expect(pagerButton('Página siguiente').disabled).toBe(true);

		await fireEvent.click(pagerButton('Página anterior'));
		await settle();
		expect(distributionRows()).toEqual(asRows(GROUPS.cliente.slice(2800, 2900)));
	});

	it('goes to the page typed, keeping to the pages there are', async () => {
		await openPage();
		await pick('source-select-table', 'clientes');
		const cases = [
			['17', 16],
			['1', 0],
			['999', 29],
			['0', 0],
			['-3', 0],
			['12', 11],
			['2.5', 11], // not a page: the one shown stays
			['', 11]
		];
		for (const [typed, page] of cases) {
			await typePage(typed);
			expect([typed, distributionRows()[0]]).toEqual([typed, asRows(GROUPS.cliente)[page * 100]]);
			expect([typed, pageField().value]).toEqual([typed, String(page + 1)]);
		}
	});

	it('charts the thousand most frequent values and says how many it leaves out', async () => {
		await openPage();
		await pick('source-select-table', 'clientes');
		const fives = GROUPS.cliente.filter((g) => g.count === 5);
		const fours = GROUPS.cliente.filter((g) => g.count === 4).slice(0, 400);
		const [chart] = charts();
		expect(chart.data.labels).toEqual([...fives, ...fours].map((g) => g.label));
		expect(chart.data.datasets).toEqual([
			chartDataset([...fives, ...fours].map((g) => g.count), { animation: false })
		]);
		expect(undrawnLine().textContent.trim()).toBe(
			'Se dibujan los 1000 valores más frecuentes, de mayor a menor cantidad; ' +
				'2000 valores no se dibujan.'
		);
		const card = screen.getByRole('heading', { name: 'Visualización de datos' }).parentElement;
		expect([...card.children].map((e) => e.tagName)).toEqual(['H3', 'CANVAS', 'P']);
	});

	// Chart.js keeps a bar's border of a pixel each side however narrow the bar, until the border
	// is all there is of it.
	it('shows every bar\'s fill at any count, and its border where the bars are wide enough', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		const [chart] = charts();
		const looks = new Set();
		for (const values of [3, 60, 200, 1000, 3000]) {
			fake.handlers.get_column_data_distribution = () => manyGroups(values, (i) => 1 + (i % 3));
			await fireEvent.click(columnRow('species').cells[0]);
			await settle();
			for (const width of [320, 600, 1200, 4000]) {
				const { slot, bars } = barsAt(chart, width);
				const bordered = slot * 0.8 * 0.9 >= 3;
				looks.add(bordered);
				const shown = bars.map((bar) => [
					bar.border,
					+bar.width.toFixed(3),
					bar.border === 0 || bar.width - 2 * bar.border >= 1
				]);
				// A bar too narrow for its border and a fill stands without either, against its
				// neighbours.
				const expected = bordered ? [1, +(slot * 0.72).toFixed(3), true] : [0, +slot.toFixed(3), true];
				expect([values, width, new Set(shown.map(String))]).toEqual([
					values,
					width,
					new Set([String(expected)])
				]);
			}
		}
		expect(looks).toEqual(new Set([true, false]));
	});

	it('shortens a long value on the chart, and shows it whole in the table', async () => {
		await openPage();
		const long = 'x'.repeat(9999) + '1';
		const groups = [
			{ row_num: 1, label: long, count: 1 },
			{ row_num: 2, label: 'corto', count: 2 }
		];
		fake.handlers.get_column_data_distribution = () => groups;
		await pick('source-select-table', 'iris');
		expect(distributionRows()).toEqual([
			['1', long, '1'],
			['2', 'corto', '2']
		]);
		expect(charts()[0].data.labels).toEqual(['x'.repeat(23) + '…', 'corto']);
	});

	it('names the one value left out in the singular', async () => {
		await openPage();
		fake.handlers.get_column_data_distribution = () => manyGroups(1001, () => 1);
		await pick('source-select-table', 'clientes');
		expect(charts()[0].data.labels).toEqual(manyGroups(1000, () => 1).map((g) => g.label));
		expect(undrawnLine().textContent.trim()).toBe(
			'Se dibujan los 1000 valores más frecuentes, de mayor a menor cantidad; ' +
				'1 valor no se dibuja.'
		);
	});

	it('starts the next column on its first page, and a small one whole again', async () => {
		await openPage();
		await pick('source-select-table', 'clientes');
		await typePage('20');
		fake.handlers.get_column_data_distribution = ({ column }) =>
			column === 'species' ? manyGroups(2000, (i) => i) : GROUPS[column];
		await fireEvent.click(columnRow('species').cells[0]);
		await settle();
		expect(pageRange()).toBe('Valores 1 a 100 de 2000');
		expect(distributionRows()[0]).toEqual(['1', 'v1', '0']);
		expect(charts()[0].data.labels.slice(0, 2)).toEqual(['v2000', 'v1999']);

		await pick('source-select-table', 'iris');
		expect(distributionRows()).toEqual([
			['1', '5.1', '9'],
			['2', 'NULL', '1']
		]);
		expect(screen.queryByRole('navigation', { name: 'Páginas de la distribución' })).toBeNull();
		expect(undrawnLine()).toBeNull();
	});
});

describe('failed loads', () => {
	const failures = [
		['get_table_row_count', "Falló al tratar de contar las filas: 'relation \"public.iris\" does not exist'"],
		['get_columns', 'No hay una conexión Activa'],
		['get_column_data_distribution', "Falló al tratar de consultar la distribución: 'x'"]
	];
	it.each(failures)('a rejected %s shows its text in the "Error" alert', async (cmd, text) => {
		await openPage();
		let calls = 0;
		const answer = fake.handlers[cmd];
		// The picker's own column load is the first get_columns call; the page's is the second.
		fake.handlers[cmd] = (args) => {
			calls += 1;
			if (cmd === 'get_columns' && calls === 1) return answer(args);
			throw new Error(text);
		};
		await pick('source-select-table', 'iris');
		expect(alerts()).toEqual([['Error', text, 'Vale']]);
		expect(get(c.loadingCount)).toBe(0);
		expect(get(c.progressMessage)).toBe('');
	});

	it('keeps the previous distribution on show when the next one fails', async () => {
		await openPage();
		await pick('source-select-table', 'iris');
		fake.handlers.get_column_data_distribution = () => {
			throw new Error('sin distribución');
		};
		await fireEvent.click(columnRow('species').cells[0]);
		await settle();
		expect(screen.getByText('Columnas seleccionada: species')).toBeTruthy();
		expect(distributionRows()).toEqual([
			['1', '5.1', '9'],
			['2', 'NULL', '1']
		]);
		expect(charts()[0].data.labels).toEqual(['5.1', 'NULL']);
		expect(alerts()).toEqual([['Error', 'sin distribución', 'Vale']]);
	});
});

describe('"Crear tabla"', () => {
	// From a page with nothing chosen ("ventas" only, so no picker chooses a schema by itself),
	// each case takes the steps listed; the button is enabled only when all of them are there.
	const steps = {
		source: () => pick('source-select-schema', 'ventas').then(() => pick('source-select-table', 'abc')),
		target: () => pick('new-select-schema', 'ventas'),
		name: (value = 'nueva') => fireEvent.input(nameField(), { target: { value } }),
		untick: (...names) => names.reduce((p, n) => p.then(() => untick(n)), Promise.resolve())
	};
	const cases = [
		['everything chosen', false, [['source'], ['target'], ['name']]],
		['one column kept', false, [['source'], ['target'], ['name'], ['untick', 'a', 'b']]],
		['no source table', true, [['target'], ['name']]],
		['no target schema', true, [['source'], ['name']]],
		['no name', true, [['source'], ['target']]],
		['a name of blanks', true, [['source'], ['target'], ['name', '   ']]],
		['every column unticked', true, [['source'], ['target'], ['name'], ['untick', 'a', 'b', 'c']]]
	];
	it.each(cases)('with %s the button is disabled: %s', async (_, disabled, taken) => {
		await openPage(['ventas']);
		expect(createButton().disabled).toBe(true);
		for (const [step, ...args] of taken) await steps[step](...args);
		expect(createButton().disabled).toBe(disabled);
	});

	it('copies the kept columns under the trimmed name and starts the source again', async () => {
		await openPage(['ventas']);
		await steps.source();
		await steps.target();
		await steps.name('  nueva  ');
		await fireEvent.click(overwriteToggle());
		await untick('b');
		const held = deferred();
		fake.handlers.cut_table_columns = () => held.promise;
		await fireEvent.click(createButton());
		expect(get(c.loadingCount)).toBe(1);
		c.progressMessage.set('Copiando tabla Tabla...');
		held.resolve(null);
		await settle();

		expect(fake.callsOf('cut_table_columns').map((call) => call.args)).toEqual([
			{ sourceSchema: 'ventas', sourceTable: 'abc', newSchema: 'ventas', newTable: 'nueva', overwrite: true, columns: ['a', 'c'] }
		]);
		expect(alerts()).toEqual([['Éxito', 'Se creó la tabla "nueva" en el esquema "ventas" con las columnas "a, c"', 'Vale']]);
		expect(select('source-select-table').value).toBe('');
		expect(details()).toBe('Seleccione una tabla para ver los detalles');
		expect(nameField().value).toBe('  nueva  ');
		expect(select('new-select-schema').value).toBe('ventas');
		expect(overwriteToggle().checked).toBe(true);
		expect(createButton().disabled).toBe(true);
		expect(get(c.progressMessage)).toBe('');
		expect(get(c.loadingCount)).toBe(0);
	});

	it('shows a refusal in the "Error" alert and keeps every choice', async () => {
		await openPage(['ventas']);
		await steps.source();
		await steps.target();
		await steps.name('abc');
		await fireEvent.click(overwriteToggle());
		fake.handlers.cut_table_columns = () => {
			throw new Error('No puede sobrescribir la tabla de origen');
		};
		await fireEvent.click(createButton());
		await settle();
		expect(fake.callsOf('cut_table_columns')[0].args.overwrite).toBe(true);
		expect(alerts()).toEqual([['Error', 'No puede sobrescribir la tabla de origen', 'Vale']]);
		expect(select('source-select-table').value).toBe('abc');
		expect(details()).toBe('La tabla seleccionada tiene 3 filas');
		expect(highlighted()).toEqual(['a']);
		expect(createButton().disabled).toBe(false);
		expect(get(c.loadingCount)).toBe(0);
		expect(errors).toEqual([]);
	});
});
