import './test_support/jsdom_gaps.js';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadingCount } from './connections.svelte.js';
import PickerHarness from './test_support/PickerHarness.svelte';
import { deferred, fake } from './test_support/fake_shell.js';
import { matchingNames } from './search_filter.js';
import { freshPageTests, settle } from './test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('./test_support/fake_shell.js')).shell);

const ALL = ['SCHEMA', 'TABLE', 'COLUMN'];
const TABLES = { public: ['clientes', 'ventas'], Año: ['ventas', 'Entradas'] };
const COLUMNS = { clientes: ['id', 'nombre'], ventas: ['monto'] };

// The kit starts watching for outside clicks and Escape one frame after a popup opens.
const frame = () => new Promise((r) => setTimeout(r, 50));

function serve(schemas) {
	fake.handlers.get_schemas = () => schemas;
	fake.handlers.get_tables = ({ schema }) => TABLES[schema] ?? [];
	fake.handlers.get_columns = ({ table }) => COLUMNS[table] ?? [];
}

const selects = () => screen.getAllByRole('combobox');
const bound = () => screen.getByTestId('bound').textContent;
const optionsOf = (select) => [...select.options].filter((o) => !o.hidden).map((o) => o.value);
const loads = () => fake.calls.map((c) => [c.cmd, c.args]).filter(([cmd]) => cmd !== 'database_disconnect');

async function choose(select, value) {
	await fireEvent.change(select, { target: { value } });
}

const { errors } = freshPageTests();
beforeEach(async () => {
	await settle(); // the start-up disconnect of the shared module
});
afterEach(() => {
	cleanup();
});

describe('start', () => {
	it('pre-selects "public" and loads its tables, without a change event', async () => {
		serve(['Año', 'public']);
		const events = [];
		render(PickerHarness, { props: { items: ALL, events } });
		expect(get(loadingCount)).toBe(1);
		await settle();
		expect(bound()).toBe('public||');
		expect(selects()[0].value).toBe('public');
		expect(optionsOf(selects()[1])).toEqual(['clientes', 'ventas']);
		expect(selects()[1].value).toBe('');
		expect(events).toEqual([]);
		expect(get(loadingCount)).toBe(0);
	});

	it('keeps the overlay up without a break from the schema list to the tables', async () => {
		serve(['public']);
		const tables = deferred();
		fake.handlers.get_tables = () => tables.promise;
		const counts = [];
		const stop = loadingCount.subscribe((n) => counts.push(n));
		render(PickerHarness, { props: { items: ALL } });
		await settle();
		tables.resolve(['t']);
		await settle();
		stop();
		expect(counts).toEqual([0, 1, 2, 1, 0]);
	});

	it.each([
		['without a "public" schema', ['ventas'], '', '||'],
		['with a schema already bound', ['public', 'Año'], 'Año', 'Año||']
	])('chooses nothing and loads no tables %s', async (_, schemas, initialSchema, expected) => {
		serve(schemas);
		render(PickerHarness, { props: { items: ALL, initialSchema } });
		await settle();
		expect(bound()).toBe(expected);
		expect(optionsOf(selects()[1])).toEqual([]);
		expect(loads()).toEqual([['get_schemas', {}]]);
	});

	it('writes a failed schema load to the console only', async () => {
		fake.handlers.get_schemas = () => {
			throw new Error('No hay una conexión Activa');
		};
		render(PickerHarness, { props: { items: ALL } });
		await settle();
		expect(optionsOf(selects()[0])).toEqual([]);
		expect(errors.map((a) => a[0].message)).toEqual(['No hay una conexión Activa']);
		expect(get(loadingCount)).toBe(0);
	});

	it('shows the pickers in schema, table, column order whatever the list order', async () => {
		serve([]);
		render(PickerHarness, { props: { items: ['COLUMN', 'SCHEMA'] } });
		await settle();
		const captions = screen.getAllByText(/^(Esquema|Tabla|Columna)$/).map((e) => e.textContent);
		expect(captions).toEqual(['Esquema', 'Columna']);
	});
});

describe('the cascade', () => {
	it('fires "change" for a schema before its tables arrive, then clears what depended on it', async () => {
		serve(['public', 'Año']);
		const events = [];
		render(PickerHarness, { props: { items: ALL, events } });
		await settle();
		await choose(selects()[1], 'ventas');
		await settle();
		await choose(selects()[2], 'monto');
		expect(bound()).toBe('public|ventas|monto');

		const tables = deferred();
		fake.handlers.get_tables = () => tables.promise;
		events.length = 0;
		await choose(selects()[0], 'Año');
		expect(events).toEqual([{ detail: 'schema', schema: 'Año', table: 'ventas', column: 'monto' }]);
		expect(get(loadingCount)).toBe(1);
		tables.resolve(TABLES['Año']);
		await settle();
		// The previous table exists in the new schema too, and is still cleared.
		expect(bound()).toBe('Año||');
		expect(selects()[1].value).toBe('');
		expect(optionsOf(selects()[1])).toEqual(['ventas', 'Entradas']);
		expect(optionsOf(selects()[2])).toEqual([]);
		expect(get(loadingCount)).toBe(0);
	});

	it('loads columns for a picked table, and nothing for a picked column', async () => {
		serve(['public']);
		const events = [];
		render(PickerHarness, { props: { items: ALL, events } });
		await settle();
		await choose(selects()[1], 'clientes');
		await settle();
		expect(optionsOf(selects()[2])).toEqual(['id', 'nombre']);
		const before = loads().length;
		await choose(selects()[2], 'nombre');
		expect(loads()).toHaveLength(before);
		expect(loads().at(-1)).toEqual(['get_columns', { schema: 'public', table: 'clientes' }]);
		expect(events.map((e) => e.detail)).toEqual(['table', 'column']);
		expect(bound()).toBe('public|clientes|nombre');
	});

	// WebKit fires no "change" for the entry of the list's last change once the entry shown was
	// changed from outside; only a list made anew forgets it (jsdom has not that memory, so the
	// end-to-end tests show the fault itself).
	it('makes a list anew when it shows what it did not choose, and keeps it after its own pick', async () => {
		serve(['public']);
		render(PickerHarness, { props: { items: ALL } });
		await settle();
		await choose(selects()[1], 'clientes');
		await settle();
		const columns = selects()[2];
		await choose(columns, 'nombre');
		expect(selects()[2]).toBe(columns);
		await choose(selects()[1], 'ventas');
		await settle();
		expect(selects()[2]).not.toBe(columns);
		expect(selects()[2].value).toBe('');
		expect(bound()).toBe('public|ventas|');
	});

	it('empties the list and still clears after a failed table load', async () => {
		serve(['public', 'Año']);
		render(PickerHarness, { props: { items: ALL } });
		await settle();
		await choose(selects()[1], 'ventas');
		await settle();
		fake.handlers.get_tables = () => {
			throw new Error("Falló al tratar de consultar las tablas: 'x'");
		};
		await choose(selects()[0], 'Año');
		await settle();
		expect(optionsOf(selects()[1])).toEqual([]);
		expect(bound()).toBe('Año||');
		expect(errors.at(-1)[0].message).toBe("Falló al tratar de consultar las tablas: 'x'");
		expect(get(loadingCount)).toBe(0);
	});

	it('disables every list and search button', async () => {
		serve(['public']);
		render(PickerHarness, { props: { items: ['SCHEMA', 'TABLE'], disabled: true } });
		await settle();
		const controls = [...selects(), ...screen.getAllByRole('button', { name: 'Buscar un valor' })];
		expect(controls).toHaveLength(4);
		expect(controls.every((c) => c.disabled)).toBe(true);
	});
});

describe('searching', () => {
	it.each([
		['ENT', ['clientes', 'Entradas', 'ventas_entrada']],
		['   ', ['clientes', 'Entradas', 'ventas_entrada', 'otros']],
		['  entr ', ['Entradas', 'ventas_entrada']],
		['zz', []]
	])('"%s" finds %j', (text, expected) => {
		expect(matchingNames(['clientes', 'Entradas', 'ventas_entrada', 'otros'], text)).toEqual(expected);
	});

	it('picks a name from the popup, shows plain text and keeps the search text', async () => {
		serve(['public', '<i>raro</i>', 'Año']);
		const events = [];
		render(PickerHarness, { props: { items: ['SCHEMA'], tag: 'training', events } });
		await settle();
		await fireEvent.click(screen.getByRole('button', { name: 'Buscar un valor' }));
		await frame();
		const popup = document.getElementById('training-select-schema');
		expect(within(popup).getByText('Busque un valor')).toBeTruthy();
		const search = within(popup).getByPlaceholderText('Escriba para buscar...');
		expect(search.name).toBe('autocomplete-search');
		expect(within(popup).getByRole('button', { name: '<i>raro</i>' })).toBeTruthy();
		expect(popup.querySelector('i')).toBeNull();

		await fireEvent.input(search, { target: { value: 'nada' } });
		expect(within(popup).getByText('No hay resultados')).toBeTruthy();
		await fireEvent.input(search, { target: { value: 'año' } });
		await fireEvent.click(within(popup).getByRole('button', { name: 'Año' }));
		await settle();
		expect(bound()).toBe('Año||');
		expect(events.map((e) => e.detail)).toEqual(['schema']);
		expect(popup.getAttribute('data-state')).toBe('closed');

		// Picking the name already chosen still counts as a choice; the search text stayed.
		await fireEvent.click(screen.getByRole('button', { name: 'Buscar un valor' }));
		await frame();
		expect(search.value).toBe('Año');
		await fireEvent.click(within(popup).getByRole('button', { name: 'Año' }));
		await settle();
		expect(events.map((e) => e.detail)).toEqual(['schema', 'schema']);
	});

	it('gives each picker on a page its own popup', async () => {
		serve(['public']);
		render(PickerHarness, { props: { items: ['SCHEMA'], tag: 'training' } });
		render(PickerHarness, { props: { items: ['SCHEMA'], tag: 'evaluation' } });
		await settle();
		const [training, evaluation] = screen.getAllByRole('button', { name: 'Buscar un valor' });
		expect(training.getAttribute('aria-controls')).toBe('training-select-schema');
		expect(evaluation.getAttribute('aria-controls')).toBe('evaluation-select-schema');
		await fireEvent.click(evaluation);
		await frame();
		expect(document.getElementById('evaluation-select-schema').getAttribute('data-state')).toBe('open');
		expect(document.getElementById('training-select-schema').getAttribute('data-state')).toBe('closed');
	});

	it('shows no entry as chosen for a bound value that is not in the list', async () => {
		serve(['public']);
		render(PickerHarness, { props: { items: ['SCHEMA'], initialSchema: 'borrado' } });
		await settle();
		expect(selects()[0].selectedIndex).toBe(-1);
	});
});
