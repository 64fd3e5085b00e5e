import '$lib/test_support/jsdom_gaps.js';
import { get } from 'svelte/store';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { freshPageApplication, freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const RECORD = { name: 'A', host: 'h', database: 'd', port: 5432, user: 'u', password: 'p' };
const TABLES = { public: ['iris', 'weather'], ventas: ['pruebas'] };
const COLUMNS = { iris: ['sepal_length', 'species'], weather: ['outlook', 'play'] };
const TREE_COMMANDS = [
	'evaluation_training_table',
	'evaluation_specific_table',
	'predict_table_values',
	'evaluation_crossfold_validation',
	'evaluation_percentage_split'
];
const COMMON_KEYS = ['algorithm', 'schema', 'table', 'atribute', 'minimalObjects', 'confidenceFactor'];
const NO_RESULT = 'Sin resultado...';

// Every test is a fresh start of the page application (see the connection page's tests).
let render;
let cleanup;
let fireEvent;
let screen;
let c;
let dialogs;
let navigation;
let ClassificationPage;
let DialogHost;

function serve() {
	fake.handlers.get_schemas = () => ['public', 'ventas'];
	fake.handlers.get_tables = ({ schema }) => TABLES[schema] ?? [];
	fake.handlers.get_columns = ({ table }) => COLUMNS[table] ?? [];
	for (const command of TREE_COMMANDS) fake.handlers[command] = () => `informe de ${command}`;
}

async function openPage() {
	c.currentConnection.set(RECORD);
	render(DialogHost);
	const page = render(ClassificationPage);
	await settle();
	return page;
}

const picker = (tag, kind) => document.querySelector(`select[name="${tag}-select-${kind}"]`);
const startButton = () => screen.getByRole('button', { name: 'Empezar' });
const result = () => screen.getByTestId('resultado').textContent;
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);
const treeCalls = () => fake.calls.filter((call) => TREE_COMMANDS.includes(call.cmd));
const parameters = () => screen.getByTestId('parametros').textContent.replace(/\s+/g, ' ').trim();

async function choose(tag, kind, value) {
	await fireEvent.change(picker(tag, kind), { target: { value } });
	await settle();
}

// The training picker starts on "public"; a table and its class attribute complete it.
async function pickTraining(table = 'iris', column = 'species') {
	await choose('training', 'table', table);
	await choose('training', 'column', column);
}

async function selectMode(label) {
	await fireEvent.click(screen.getByLabelText(label));
}

async function type(label, value) {
	await fireEvent.input(screen.getByLabelText(label), { target: { value } });
}

async function togglePrediction() {
	await fireEvent.click(screen.getByText('Modo predicción'));
	await settle();
}

async function start() {
	await fireEvent.click(startButton());
	await settle();
}

async function openTab(label) {
	await fireEvent.click(screen.getByRole('tab', { name: label }));
	await settle();
}

// The first load of the page's modules transforms them all, which on a busy machine takes longer
// than one test may; later fresh starts reuse the transformed code.
beforeAll(async () => {
	await import('./+page.svelte');
	await import('$lib/dialogs/DialogHost.svelte');
}, 60_000);

freshPageTests();
beforeEach(async () => {
	({ render, cleanup, fireEvent, screen, c, dialogs } = await freshPageApplication());
	navigation = await import('$app/navigation');
	navigation.goto.mockClear();
	ClassificationPage = (await import('./+page.svelte')).default;
	DialogHost = (await import('$lib/dialogs/DialogHost.svelte')).default;
	serve();
	await settle();
});
afterEach(() => {
	while (dialogs.dialogQueue.current) dialogs.dialogQueue.close(undefined);
	cleanup();
});

describe('opening the page', () => {
	it('goes to "/disconnected" without a connection', async () => {
		render(ClassificationPage);
		await settle();
		expect(navigation.goto).toHaveBeenCalledWith('/disconnected');
	});

	it('shows the C4.5 tab with its initial values, the training picker on "public"', async () => {
		await openPage();
		expect(navigation.goto).not.toHaveBeenCalled();
		expect(screen.getByRole('heading', { level: 1 }).textContent.trim()).toBe('Clasificación');
		expect(screen.getByRole('tab', { name: 'C4.5' }).getAttribute('aria-selected')).toBe('true');
		expect(screen.getByRole('tab', { name: 'C4.5' }).getAttribute('name')).toBe('j48');
		expect(screen.getByRole('tab', { name: 'ID3' }).getAttribute('name')).toBe('id3');
		expect(parameters()).toBe('Objetos Minimos: 2 Factor de Confianza: 0.25');
		expect(picker('training', 'schema').value).toBe('public');
		expect(picker('evaluation', 'schema').value).toBe('public');
		expect(screen.getByLabelText('Usar la tabla de entrenamiento').checked).toBe(true);
		expect(screen.getByLabelText('Número de folds').value).toBe('10');
		expect(screen.getByLabelText('Porcentaje de entrenamiento').value).toBe('70');
		expect(screen.queryByLabelText('Instancias a mostrar')).toBeNull();
		expect(result()).toBe(NO_RESULT);
		expect(startButton().disabled).toBe(true);
		expect(get(c.loadingCount)).toBe(0);
	});
});

describe('"Empezar"', () => {
	// Each case: what the user does after the training picker has its table and column, and
	// whether "Empezar" is then enabled.
	const cases = [
		['training table', true, async () => {}],
		['training table without a class attribute', false, async () => choose('training', 'table', 'weather')],
		['crossfold validation', true, async () => selectMode('Crossfold-Validation')],
		[
			'crossfold validation with the folds cleared',
			true,
			async () => {
				await selectMode('Crossfold-Validation');
				await type('Número de folds', '');
			}
		],
		['specific table, none chosen', false, async () => selectMode('Usar una tabla especifica')],
		[
			'specific table, one chosen',
			true,
			async () => {
				await selectMode('Usar una tabla especifica');
				await choose('evaluation', 'table', 'weather');
			}
		],
		[
			'specific table, prediction on, none chosen',
			false,
			async () => {
				await selectMode('Usar una tabla especifica');
				await togglePrediction();
			}
		],
		[
			'specific table, prediction on, one chosen',
			true,
			async () => {
				await selectMode('Usar una tabla especifica');
				await togglePrediction();
				await choose('evaluation', 'table', 'iris');
			}
		],
		...[
			['0', false],
			['1', true],
			['50.5', true],
			['99', true],
			['100', false],
			['', false]
		].map(([percentage, enabled]) => [
			`percentage split at "${percentage}"`,
			enabled,
			async () => {
				await selectMode('División por porcentaje');
				await type('Porcentaje de entrenamiento', percentage);
			}
		]),
		[
			'an operation running',
			false,
			async () => {
				c.startLoading();
				await settle();
			}
		]
	];
	it.each(cases)('with %s: enabled is %s', async (_, enabled, act) => {
		await openPage();
		expect(startButton().disabled).toBe(true);
		await pickTraining();
		await act();
		expect(startButton().disabled).toBe(!enabled);
	});

	it('stays disabled while a picker loads its list', async () => {
		await openPage();
		await pickTraining();
		const columns = deferred();
		fake.handlers.get_columns = () => columns.promise;
		await fireEvent.change(picker('evaluation', 'table'), { target: { value: 'weather' } });
		await settle();
		expect(get(c.loadingCount)).toBe(1);
		expect(startButton().disabled).toBe(true);
		columns.resolve([]);
		await settle();
		expect(startButton().disabled).toBe(false);
	});

	const requests = [
		['training table', 'evaluation_training_table', {}, async () => {}],
		[
			'specific table',
			'evaluation_specific_table',
			{ evaluationSchema: 'ventas', evaluationTable: 'pruebas' },
			async () => {
				await selectMode('Usar una tabla especifica');
				await choose('evaluation', 'schema', 'ventas');
				await choose('evaluation', 'table', 'pruebas');
			}
		],
		[
			'specific table in prediction mode',
			'predict_table_values',
			{ evaluationSchema: 'public', evaluationTable: 'weather', instancesAmount: -1 },
			async () => {
				await selectMode('Usar una tabla especifica');
				await choose('evaluation', 'table', 'weather');
				await togglePrediction();
				await type('Instancias a mostrar', '-1');
			}
		],
		[
			'specific table with prediction switched on and off again',
			'evaluation_specific_table',
			{ evaluationSchema: 'public', evaluationTable: 'weather' },
			async () => {
				await selectMode('Usar una tabla especifica');
				await choose('evaluation', 'table', 'weather');
				await togglePrediction();
				await togglePrediction();
			}
		],
		[
			'crossfold validation',
			'evaluation_crossfold_validation',
			{ foldNumber: 5 },
			async () => {
				await selectMode('Crossfold-Validation');
				await type('Número de folds', '5');
			}
		],
		[
			'crossfold validation with the folds cleared',
			'evaluation_crossfold_validation',
			{ foldNumber: null },
			async () => {
				await selectMode('Crossfold-Validation');
				await type('Número de folds', '');
			}
		],
		['percentage split', 'evaluation_percentage_split', { percentage: 70 }, async () => selectMode('División por porcentaje')],
		[
			'percentage split of a fraction',
			'evaluation_percentage_split',
			{ percentage: 50.5 },
			async () => {
				await selectMode('División por porcentaje');
				await type('Porcentaje de entrenamiento', '50.5');
			}
		],
		[
			'prediction left on while crossfold is selected',
			'evaluation_crossfold_validation',
			{ foldNumber: 10 },
			async () => {
				await selectMode('Usar una tabla especifica');
				await togglePrediction();
				await selectMode('Crossfold-Validation');
			}
		]
	];
	it.each(requests)('with %s sends %s with its keys in order', async (_, command, extra, act) => {
		await openPage();
		await pickTraining();
		await act();
		await start();
		const calls = treeCalls();
		expect(calls.map((call) => call.cmd)).toEqual([command]);
		expect(Object.keys(calls[0].args)).toEqual([...COMMON_KEYS, ...Object.keys(extra)]);
		expect(calls[0].args).toEqual({
			algorithm: 'C4.5',
			schema: 'public',
			table: 'iris',
			atribute: 'species',
			minimalObjects: 2,
			confidenceFactor: 0.25,
			...extra
		});
		expect(result()).toBe(`informe de ${command}`);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('shows "Sin resultado..." while the command runs, then the report as plain text', async () => {
		await openPage();
		await pickTraining();
		await start();
		expect(result()).toBe('informe de evaluation_training_table');

		const report = deferred();
		fake.handlers.evaluation_training_table = () => report.promise;
		await fireEvent.click(startButton());
		await settle();
		expect(result()).toBe(NO_RESULT);
		expect(get(c.loadingCount)).toBe(1);
		expect(startButton().disabled).toBe(true);

		const text = '=== Resumen ===\n<b>petal_width</b> <= 0.6: setosa (50.0)\n\tInstancias   150\n';
		report.resolve(text);
		await settle();
		const box = screen.getByTestId('resultado');
		expect(box.textContent).toBe(text);
		expect(box.querySelector('b')).toBeNull();
		expect(box.tagName).toBe('PRE');
		expect(box.className).toMatch(/whitespace-pre(\s|$)/);
		expect(box.className).toMatch(/overflow-auto/);
		expect(box.className).toMatch(/font-mono/);
	});

	it('shows "Sin resultado..." for an empty report', async () => {
		fake.handlers.evaluation_training_table = () => '';
		await openPage();
		await pickTraining();
		await start();
		expect(result()).toBe(NO_RESULT);
	});

	it('shows a failure in the "Error" alert, resets the progress text and lowers the count', async () => {
		await openPage();
		await pickTraining();
		await start();
		const failure = "Fallo al tratar de crear el arbol J48: 'ERROR:  canceling statement due to user request'";
		fake.handlers.evaluation_training_table = () => {
			fake.emit('progress', { message: 'Creando Arbol J48...' });
			throw new Error(failure);
		};
		await start();
		expect(alerts()).toEqual([['Error', failure, 'Vale']]);
		expect(result()).toBe(NO_RESULT);
		expect(get(c.progressMessage)).toBe('');
		expect(get(c.loadingCount)).toBe(0);

		// The next start works as the first did.
		await fireEvent.click(screen.getByRole('button', { name: 'Vale' }));
		fake.handlers.evaluation_training_table = () => 'otra vez';
		await start();
		expect(result()).toBe('otra vez');
	});
});

describe('the test options', () => {
	it("enable their own fields only while selected, and keep their values when left", async () => {
		await openPage();
		await pickTraining();
		const state = () => ({
			evaluationPicker: [picker('evaluation', 'schema').disabled, picker('evaluation', 'table').disabled],
			toggle: document.querySelector('input[name="slider-label"]').disabled,
			folds: screen.getByLabelText('Número de folds').disabled,
			percentage: screen.getByLabelText('Porcentaje de entrenamiento').disabled
		});
		expect(state()).toEqual({ evaluationPicker: [true, true], toggle: true, folds: true, percentage: true });

		await selectMode('Usar una tabla especifica');
		expect(state()).toEqual({ evaluationPicker: [false, false], toggle: false, folds: true, percentage: true });
		await choose('evaluation', 'table', 'weather');
		await togglePrediction();
		expect(screen.getByLabelText('Instancias a mostrar').value).toBe('10');
		expect(screen.getByText('0 no mostrar ninguna instancia')).toBeTruthy();
		expect(screen.getByText('-1 para mostrar todas las instancia')).toBeTruthy();

		await selectMode('Crossfold-Validation');
		expect(state()).toEqual({ evaluationPicker: [true, true], toggle: true, folds: false, percentage: true });
		// The toggle stays on while disabled, and so does its row; the picker keeps its table.
		expect(document.querySelector('input[name="slider-label"]').checked).toBe(true);
		expect(screen.getByLabelText('Instancias a mostrar')).toBeTruthy();
		expect(picker('evaluation', 'table').value).toBe('weather');

		await selectMode('División por porcentaje');
		expect(state()).toEqual({ evaluationPicker: [true, true], toggle: true, folds: true, percentage: false });
	});

	it('are chosen by a click on a free spot of their panel', async () => {
		await openPage();
		const panel = screen.getByText('División por porcentaje').closest('label').parentElement;
		await fireEvent.click(panel);
		expect(screen.getByLabelText('División por porcentaje').checked).toBe(true);
		expect(screen.getByLabelText('Porcentaje de entrenamiento').disabled).toBe(false);
	});
});

describe('the C4.5 parameters', () => {
	async function openParameters() {
		await fireEvent.click(screen.getByRole('button', { name: 'Parámetros del algoritmo C4.5' }));
		await settle();
		expect(screen.getByText('Parámetros del algoritmo C45')).toBeTruthy();
	}

	it('"Guardar" with 5 and 0.1 changes the card and the next start', async () => {
		await openPage();
		await pickTraining();
		await openParameters();
		expect(screen.getByLabelText('Cantidad de Objetos Minimos').value).toBe('2');
		expect(screen.getByLabelText('Factor de Confianza').value).toBe('0.25');
		await type('Cantidad de Objetos Minimos', '5');
		await type('Factor de Confianza', '0.1');
		await fireEvent.click(screen.getByRole('button', { name: 'Guardar' }));
		await settle();
		expect(dialogs.dialogQueue.current).toBeUndefined();
		expect(parameters()).toBe('Objetos Minimos: 5 Factor de Confianza: 0.1');

		await start();
		expect(treeCalls()[0].args).toMatchObject({ minimalObjects: 5, confidenceFactor: 0.1 });

		// The dialog opens with the values the panel now holds.
		await openParameters();
		expect(screen.getByLabelText('Cantidad de Objetos Minimos').value).toBe('5');
		expect(screen.getByLabelText('Factor de Confianza').value).toBe('0.1');
	});

	// "Cancelar" through its button; Escape and the backdrop as the host answers them.
	const closings = [
		['"Cancelar"', () => fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }))],
		['Escape', () => dialogs.dialogQueue.close(false)],
		['a click on the backdrop', () => dialogs.dialogQueue.close(undefined)]
	];
	it.each(closings)('%s changes nothing', async (_, close) => {
		await openPage();
		await pickTraining();
		await openParameters();
		await type('Cantidad de Objetos Minimos', '7');
		await type('Factor de Confianza', '0.4');
		await close();
		await settle();
		expect(dialogs.dialogQueue.current).toBeUndefined();
		expect(parameters()).toBe('Objetos Minimos: 2 Factor de Confianza: 0.25');
		await start();
		expect(treeCalls()[0].args).toMatchObject({ minimalObjects: 2, confidenceFactor: 0.25 });
	});
});

describe('the tabs', () => {
	it('the ID3 tab has no parameters and sends "ID3" with 2 and 0.25', async () => {
		await openPage();
		await openTab('ID3');
		expect(screen.queryByTestId('parametros')).toBeNull();
		expect(screen.queryByRole('button', { name: /Parámetros del algoritmo/ })).toBeNull();
		await pickTraining('weather', 'play');
		await start();
		expect(treeCalls().map((call) => [call.cmd, call.args])).toEqual([
			[
				'evaluation_training_table',
				{
					algorithm: 'ID3',
					schema: 'public',
					table: 'weather',
					atribute: 'play',
					minimalObjects: 2,
					confidenceFactor: 0.25
				}
			]
		]);
	});

	it('a tab change makes a new panel: every value initial, both pickers reloaded', async () => {
		await openPage();
		await pickTraining();
		await fireEvent.click(screen.getByRole('button', { name: 'Parámetros del algoritmo C4.5' }));
		await settle();
		await type('Cantidad de Objetos Minimos', '5');
		await fireEvent.click(screen.getByRole('button', { name: 'Guardar' }));
		await selectMode('Usar una tabla especifica');
		await choose('evaluation', 'table', 'weather');
		await togglePrediction();
		await start();
		expect(result()).toBe('informe de predict_table_values');
		const schemaLoads = fake.callsOf('get_schemas').length;

		await openTab('ID3');
		await openTab('C4.5');
		expect(fake.callsOf('get_schemas')).toHaveLength(schemaLoads + 4);
		expect(parameters()).toBe('Objetos Minimos: 2 Factor de Confianza: 0.25');
		expect(picker('training', 'table').value).toBe('');
		expect(picker('training', 'column').value).toBe('');
		expect(picker('evaluation', 'table').value).toBe('');
		expect(screen.getByLabelText('Usar la tabla de entrenamiento').checked).toBe(true);
		expect(document.querySelector('input[name="slider-label"]').checked).toBe(false);
		expect(screen.queryByLabelText('Instancias a mostrar')).toBeNull();
		expect(result()).toBe(NO_RESULT);
		expect(startButton().disabled).toBe(true);
		expect(get(c.loadingCount)).toBe(0);
	});
});
