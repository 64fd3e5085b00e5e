import '$lib/test_support/jsdom_gaps.js';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Chart } from '$lib/charts.js';
import { currentConnection, loadingCount, progressMessage } from '$lib/connections.svelte.js';
import DialogHost from '$lib/dialogs/DialogHost.svelte';
import { dialogQueue } from '$lib/dialogs/dialog_queue.svelte.js';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import { freshPageTests, settle } from '$lib/test_support/page_tests.js';
import ClusteringPage from './+page.svelte';
import { formatFitTime, formatPercentage, infoValue } from './run_report.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const CONNECTION = { name: 'A', host: 'h', database: 'd', port: 5432, user: 'u', password: 'p' };
const REPORT = [
	{ name: 'inertia', value: '78.85' },
	{ name: 'n_iter', value: '4' },
	{ name: 'time_fit', value: '0.0456' },
	{ name: 'row_count', value: '150' },
	{ name: 'column_count', value: '6' }
];
const SUMMARY = [
	{ cluster: 0, count: 50, percentage: 33.3333 },
	{ cluster: 1, count: 62, percentage: 41.33333 },
	{ cluster: 2, count: 38, percentage: 25.3333 }
];
const CENTROIDS = { columns: ['cluster', 'sepal_length'], values: [['0', '5.006'], ['1', null]] };
// 25 labelled rows: pages of 10, 10 and 5.
const RESULT_ROWS = Array.from({ length: 25 }, (_, i) => [String(i + 1), i === 3 ? null : `${i}.5`, String(i % 3)]);
const RESULT_COLUMNS = ['cl_id', 'sepal_length', 'cluster'];
const DEFAULT_SETTINGS = {
	initMethod: 'k-means++',
	nInit: 1,
	algorithm: 'lloyd',
	maxIter: 300,
	tolerance: 0.0001,
	randomSeed: 2
};

function serve() {
	fake.handlers.get_schemas = () => ['public', 'ventas'];
	fake.handlers.get_tables = () => ['iris', 'puntos'];
	fake.handlers.get_columns = () => ['sepal_length', 'species'];
	fake.handlers.load_table_for_kmeanspy = () => null;
	fake.handlers.kmeans_main = () => REPORT;
	fake.handlers.kmeans_summary = () => SUMMARY;
	fake.handlers.kmeans_centroids = () => CENTROIDS;
	fake.handlers.kmeans_results = ({ offset }) => resultsPage(offset);
}

// As the command answers: page 0 for a negative offset, and no columns past the last row.
function resultsPage(offset) {
	const page = offset < 0 ? 0 : offset;
	const values = RESULT_ROWS.slice(page * 10, page * 10 + 10);
	return values.length === 0 ? { columns: [], values: [] } : { columns: RESULT_COLUMNS, values };
}

const pageCalls = () =>
	fake.calls.filter((c) => !['database_disconnect', 'get_schemas', 'get_tables', 'get_columns'].includes(c.cmd));
const commandsSent = () => pageCalls().map((c) => c.cmd);
const button = (name) => screen.getByRole('button', { name });
const field = (label) => screen.getByLabelText(label);
const alerts = () => dialogQueue.requests.filter((r) => r.kind === 'alert').map((r) => [r.title, r.body, r.buttonLabel]);
const hint = () => screen.queryByText('Ejecute el algoritmo para ver los resultados');
const tab = (name) => screen.getByRole('tab', { name });
const pageNumber = () => screen.getByTestId('pagina-resultados').textContent;
const tableRows = (label) =>
	within(screen.getByRole('table', { name: label }))
		.getAllByRole('row')
		.map((row) => [...row.children].map((cell) => cell.textContent.trim()));
const bodyRows = (label) =>
	[...screen.getByRole('table', { name: label }).querySelectorAll('tbody tr')].map((row) =>
		[...row.children].map((cell) => cell.textContent)
	);
const facts = () =>
	[...screen.getByLabelText('Información de ejecución').children].map((pair) => [
		pair.querySelector('dt').textContent,
		pair.querySelector('dd').textContent
	]);
const charts = () => Object.values(Chart.instances);

async function openPage() {
	render(DialogHost);
	const view = render(ClusteringPage);
	await settle();
	return view;
}

async function pickTable(name = 'iris') {
	await fireEvent.change(document.querySelector('select[name="default-select-table"]'), {
		target: { value: name }
	});
	await settle();
}

// Lets the handlers' own short waits (100 ms before a scroll, 200 ms before an estimate) pass.
async function until(condition) {
	await vi.waitFor(() => expect(condition()).toBeTruthy(), { timeout: 2000, interval: 20 });
	await settle();
}

const idle = () => until(() => get(loadingCount) === 0);

async function run() {
	await fireEvent.click(button('Ejecutar Algoritmo'));
	await idle();
}

async function openTab(name) {
	await fireEvent.click(tab(name));
	await idle();
}

const { errors, log } = freshPageTests();
let scrolls;
beforeEach(async () => {
	await settle();
	serve();
	currentConnection.set(CONNECTION);
	scrolls = vi.spyOn(window, 'scrollTo').mockImplementation(() => {});
});
afterEach(() => {
	cleanup();
	while (dialogQueue.current) dialogQueue.close(undefined);
	progressMessage.set('');
	expect(get(loadingCount)).toBe(0);
});

describe('opening the page', () => {
	it('goes to "/disconnected" without a connection, and stays with one', async () => {
		const { goto } = await import('$app/navigation');
		goto.mockClear();
		currentConnection.set(null);
		await settle();
		await openPage();
		expect(goto).toHaveBeenCalledTimes(1);
		expect(goto.mock.calls[0][0]).toMatch(/\/disconnected$/);
		cleanup();

		goto.mockClear();
		currentConnection.set(CONNECTION);
		await openPage();
		expect(goto).not.toHaveBeenCalled();
	});

	it('enables "Estimar" and "Ejecutar Algoritmo" only with a schema and a table', async () => {
		await openPage();
		expect(hint()).toBeTruthy();
		expect(button('Estimar').disabled).toBe(true);
		expect(button('Ejecutar Algoritmo').disabled).toBe(true);
		await pickTable();
		expect(button('Estimar').disabled).toBe(false);
		expect(button('Ejecutar Algoritmo').disabled).toBe(false);
		expect(commandsSent()).toEqual([]);
	});
});

describe('a run', () => {
	it('copies the table, runs, and then fetches the summary exactly once', async () => {
		await openPage();
		await pickTable();
		await run();
		expect(pageCalls()).toEqual([
			{ cmd: 'load_table_for_kmeanspy', args: { table: 'iris', schema: 'public' } },
			{ cmd: 'kmeans_main', args: { nClusters: 4, ...DEFAULT_SETTINGS } },
			{ cmd: 'kmeans_summary', args: {} }
		]);
		expect(Object.keys(pageCalls()[1].args)).toEqual([
			'nClusters',
			'initMethod',
			'nInit',
			'algorithm',
			'maxIter',
			'tolerance',
			'randomSeed'
		]);
		expect(hint()).toBeNull();
		expect(tab('Resumen').getAttribute('aria-selected')).toBe('true');
		expect(facts()).toEqual([
			['Inercia', '78.85'],
			['Número de ejecuciones', '4'],
			['Tiempo de ejecución (K-Means)', '46 ms'],
			['Cantidad total de registros procesados', '150'],
			['Número de atributos', '6']
		]);
		expect(tableRows('Información de clústeres')).toEqual([
			['Cluster No', 'Cantidad de filas', 'Porcentaje'],
			['0', '50', '33.33%'],
			['1', '62', '41.33%'],
			['2', '38', '25.33%']
		]);
		expect(get(progressMessage)).toBe('');
	});

	it('sends what the inputs hold, an emptied number as null', async () => {
		await openPage();
		await pickTable('puntos');
		await fireEvent.change(field('Método de inicialización'), { target: { value: 'random' } });
		await fireEvent.change(field('Variante del algoritmo'), { target: { value: 'elkan' } });
		await fireEvent.input(field('Número de ejecuciones'), { target: { value: '3' } });
		await fireEvent.input(field('Tolerancia relativa'), { target: { value: '0.5' } });
		await fireEvent.input(field('Número de clústeres'), { target: { value: '' } });
		await run();
		expect(fake.callsOf('kmeans_main')[0].args).toEqual({
			nClusters: null,
			...DEFAULT_SETTINGS,
			initMethod: 'random',
			nInit: 3,
			algorithm: 'elkan',
			tolerance: 0.5
		});
	});

	it('shows a failed run as the "Error" alert, verbatim, and fetches nothing more', async () => {
		const failure = "Error tratando de ejecutar K-means: 'ERROR:  <b>canceling</b> statement'";
		fake.handlers.kmeans_main = () => {
			throw new Error(failure);
		};
		await openPage();
		await pickTable();
		await run();
		expect(alerts()).toEqual([['Error', failure, 'Vale']]);
		expect(commandsSent()).toEqual(['load_table_for_kmeanspy', 'kmeans_main']);
		expect(hint()).toBeTruthy();
		expect(get(progressMessage)).toBe('');
	});

	it('resets the progress text before it lowers the count', async () => {
		await openPage();
		await pickTable();
		const seen = [];
		const stop = loadingCount.subscribe((n) => seen.push([n, get(progressMessage)]));
		fake.handlers.kmeans_main = () => {
			progressMessage.set('Obteniendo estadisticas...');
			return REPORT;
		};
		await run();
		stop();
		// Up for the run, down with the text already gone, then up and down for the summary.
		expect(seen.slice(1)).toEqual([
			[1, ''],
			[0, ''],
			[1, ''],
			[0, '']
		]);
	});
});

describe('the loading overlay over a run', () => {
	it('stays up from the run into the summary without going down in between', async () => {
		const LoadingOverlay = (await import('../LoadingOverlay.svelte')).default;
		render(LoadingOverlay);
		await openPage();
		await pickTable();
		const run = deferred();
		const summary = deferred();
		fake.handlers.kmeans_main = () => run.promise;
		fake.handlers.kmeans_summary = () => summary.promise;
		await fireEvent.click(button('Ejecutar Algoritmo'));
		await settle();
		// Svelte makes an element inert while it fades out; record every such start.
		const overlay = screen.getByTestId('capa-de-carga');
		const fades = [];
		let inert = false;
		Object.defineProperty(overlay, 'inert', {
			get: () => inert,
			set: (value) => {
				inert = value;
				fades.push(value);
			}
		});
		run.resolve(REPORT);
		await settle();
		expect(fake.callsOf('kmeans_summary')).toHaveLength(1);
		expect(screen.getByTestId('capa-de-carga')).toBe(overlay);
		expect(fades).toEqual([]);
		summary.resolve(SUMMARY);
		await idle();
		expect(fades).toEqual([true]);
	});
});

describe('the result tabs', () => {
	it('fetch the summary and the centroids once per run, and scroll on every tab change', async () => {
		await openPage();
		await pickTable();
		const heading = screen.getByRole('heading', { name: 'Resultado' });
		heading.getBoundingClientRect = () => ({ top: 700 });
		Object.defineProperty(window, 'scrollY', { value: 120, configurable: true });
		await run();
		await until(() => scrolls.mock.calls.length === 1);
		expect(scrolls).toHaveBeenLastCalledWith({ top: 770, behavior: 'smooth' });

		await openTab('Centroides');
		expect(tableRows('Centroides')).toEqual([
			['cluster', 'sepal_length'],
			['0', '5.006'],
			['1', 'null']
		]);
		await openTab('Resumen');
		await openTab('Centroides');
		await until(() => scrolls.mock.calls.length === 4);
		expect(commandsSent().filter((c) => c.startsWith('kmeans_'))).toEqual([
			'kmeans_main',
			'kmeans_summary',
			'kmeans_centroids'
		]);

		// A new run starts over on "Resumen" and fetches both again.
		await run();
		expect(tab('Resumen').getAttribute('aria-selected')).toBe('true');
		await openTab('Centroides');
		expect(commandsSent().filter((c) => c === 'kmeans_summary' || c === 'kmeans_centroids')).toEqual([
			'kmeans_summary',
			'kmeans_centroids',
			'kmeans_summary',
			'kmeans_centroids'
		]);
		Object.defineProperty(window, 'scrollY', { value: 0, configurable: true });
	});

	it('ask for the labelled rows with -1 first, show page 1, and reload the page on show later', async () => {
		await openPage();
		await pickTable();
		await run();
		await openTab('Resultado Clustering');
		expect(fake.callsOf('kmeans_results').map((c) => c.args)).toEqual([{ offset: -1 }]);
		expect(pageNumber()).toBe('1');
		expect(button('Página anterior').disabled).toBe(true);
		expect(bodyRows('Resultado Clustering')).toHaveLength(10);
		expect(bodyRows('Resultado Clustering')[3]).toEqual(['4', 'null', '0']);

		await fireEvent.click(button('Página siguiente'));
		await idle();
		await fireEvent.click(button('Página siguiente'));
		await idle();
		expect(pageNumber()).toBe('3');
		expect(button('Página anterior').disabled).toBe(false);

		await openTab('Resumen');
		await openTab('Resultado Clustering');
		expect(fake.callsOf('kmeans_results').map((c) => c.args.offset)).toEqual([-1, 1, 2, 2]);
		expect(pageNumber()).toBe('3');
		expect(bodyRows('Resultado Clustering').map((r) => r[0])).toEqual(['21', '22', '23', '24', '25']);
	});

	it('refuse a page past the last silently and scroll down when a page grows', async () => {
		await openPage();
		await pickTable();
		await run();
		await openTab('Resultado Clustering');
		for (let i = 0; i < 2; i++) {
			await fireEvent.click(button('Página siguiente'));
			await idle();
		}
		const lastPage = bodyRows('Resultado Clustering');
		// The two tab loads (after the run and on this tab) have scrolled; pages of no more rows
		// than before do not.
		await until(() => scrolls.mock.calls.length === 2);
		const scrollsBefore = scrolls.mock.calls.length;

		const held = deferred();
		fake.handlers.kmeans_results = async ({ offset }) => {
			progressMessage.set('Generando resultados...');
			await held.promise;
			return resultsPage(offset);
		};
		await fireEvent.click(button('Página siguiente'));
		expect(pageNumber()).toBe('4'); // at once, before the answer
		held.resolve();
		await idle();
		expect(pageNumber()).toBe('3');
		expect(bodyRows('Resultado Clustering')).toEqual(lastPage);
		expect(alerts()).toEqual([]);
		// The empty-page path leaves the progress text as it was.
		expect(get(progressMessage)).toBe('Generando resultados...');
		await new Promise((r) => setTimeout(r, 200));
		expect(scrolls.mock.calls.length).toBe(scrollsBefore);

		// Back from 5 rows to 10: the bottom of the document comes into view.
		await fireEvent.click(button('Página anterior'));
		await idle();
		expect(pageNumber()).toBe('2');
		expect(get(progressMessage)).toBe('');
		await until(() => scrolls.mock.calls.length === scrollsBefore + 1);
		expect(scrolls.mock.calls.at(-1)[0]).toEqual({
			top: document.documentElement.scrollHeight,
			behavior: 'smooth'
		});
		// Back again, 10 rows to 10: no scroll.
		await fireEvent.click(button('Página anterior'));
		await idle();
		expect(pageNumber()).toBe('1');
		await new Promise((r) => setTimeout(r, 200));
		expect(scrolls.mock.calls.length).toBe(scrollsBefore + 1);
	});

	it.each([
		['the summary', 'kmeans_summary', null],
		['the centroids', 'kmeans_centroids', 'Centroides'],
		['the labelled rows', 'kmeans_results', 'Resultado Clustering']
	])('hide themselves after a failed load of %s', async (_, command, tabName) => {
		const failure = "Falló al tratar de consultar el resumen: 'relation \"clustering.cl_result\" does not exist'";
		fake.handlers[command] = () => {
			throw new Error(failure);
		};
		await openPage();
		await pickTable();
		await run();
		if (tabName) await openTab(tabName);
		expect(alerts()).toEqual([['Error', failure, 'Vale']]);
		expect(hint()).toBeTruthy();
		expect(screen.queryByRole('tab')).toBeNull();
		expect(get(progressMessage)).toBe('');
	});

	it('show the database texts as plain text', async () => {
		fake.handlers.kmeans_centroids = () => ({
			columns: ['<i>cluster</i>'],
			values: [['<img src=x onerror=alert(1)>']]
		});
		fake.handlers.kmeans_main = () => [{ name: 'inertia', value: '<b>12</b>' }];
		await openPage();
		await pickTable();
		await run();
		expect(facts()[0]).toEqual(['Inercia', '<b>12</b>']);
		await openTab('Centroides');
		expect(tableRows('Centroides')).toEqual([['<i>cluster</i>'], ['<img src=x onerror=alert(1)>']]);
		expect(document.querySelector('main img, table img, table i, dd b')).toBeNull();
	});
});

describe('the run report', () => {
	it.each([
		['0.25', '250 ms'],
		['0.0456', '46 ms'],
		['0.9996', '1000 ms'],
		['1', '1.00 segundos'],
		['2.5', '2.50 segundos'],
		['12.3456s', '12.35 segundos'],
		[null, 'Sin valor'],
		['', 'Sin valor'],
		['no es un número', 'Sin valor']
	])('shows a fit time of %j as %j', (value, shown) => {
		const report = value === null ? [{ name: 'inertia', value: '1' }] : [{ name: 'time_fit', value }];
		expect(formatFitTime(report)).toBe(shown);
	});

	it.each([
		[[], 'Sin valor'],
		[[{ name: 'inertia', value: '' }], 'Sin valor'],
		[[{ name: 'inertia ', value: '3' }], 'Sin valor'],
		[
			[
				{ name: 'inertia', value: '3' },
				{ name: 'inertia', value: '4' }
			],
			'3'
		]
	])('reads inertia from %j as %j', (report, shown) => {
		expect(infoValue(report, 'inertia')).toBe(shown);
	});

	it.each([
		[33.3333, '33.33%'],
		[100, '100.00%'],
		[0, '0.00%'],
		[null, 'Sin valor']
	])('shows a share of %j as %j', (percentage, shown) => {
		expect(formatPercentage(percentage)).toBe(shown);
	});
});

describe('the estimates', () => {
	async function chooseEstimate(entry) {
		await fireEvent.click(button('Estimar'));
		await settle();
		await fireEvent.click(button(entry));
		await settle();
	}

	const maxField = () => field('Número maximo de clústeres');

	it('a silhouette estimate sets "Número de clústeres" and shows the best k over its chart', async () => {
		const answer = {
			best_k: 3,
			points: [
				{ x: 2, y: 0.68 },
				{ x: 3, y: 0.71 },
				{ x: 4, y: 0.5 }
			]
		};
		fake.handlers.kmeans_silhouette = () => answer;
		await openPage();
		await pickTable();
		await chooseEstimate('Coeficiente de la silueta');
		expect(screen.queryByRole('button', { name: 'Método del codo' })).toBeNull(); // the popup closed
		expect(screen.getByRole('heading', { name: 'Parámetros para el método de la silueta' })).toBeTruthy();
		expect(maxField().value).toBe('10');
		await fireEvent.click(button('Graficar'));
		await until(() => dialogQueue.current?.props?.bestK === 3);

		expect(pageCalls()).toEqual([
			{ cmd: 'load_table_for_kmeanspy', args: { table: 'iris', schema: 'public' } },
			{ cmd: 'kmeans_silhouette', args: { maxClusters: 10, ...DEFAULT_SETTINGS } }
		]);
		expect(Object.keys(pageCalls()[1].args)[0]).toBe('maxClusters');
		expect(field('Número de clústeres').value).toBe('3');
		expect(log).toContainEqual([{ result: answer }]);
		expect(screen.getByRole('heading', { name: 'Coeficiente de la silueta' })).toBeTruthy();
		const line = screen.getByText('Mejor valor para el número de clusteres:').parentElement;
		expect(line.textContent).toBe('Mejor valor para el número de clusteres: 3');
		expect(line.querySelector('strong').textContent).toBe('Mejor valor para el número de clusteres:');

		const [chart] = charts();
		expect(charts()).toHaveLength(1);
		expect(chart.data.labels).toEqual([2, 3, 4]);
		expect(chart.data.datasets).toEqual([
			{ label: 'Coeficiente', data: [0.68, 0.71, 0.5], borderWidth: 1, borderColor: '#0EA5E9', tension: 0.1 }
		]);

		await fireEvent.click(button('Cerrar'));
		await settle();
		expect(charts()).toEqual([]);
		expect(get(progressMessage)).toBe('');
		// A later run uses the estimated k.
		await run();
		expect(fake.callsOf('kmeans_main')[0].args.nClusters).toBe(3);
	});

	it('an elbow estimate draws its chart as set, and leaves no chart behind however often it opens', async () => {
		const points = Array.from({ length: 10 }, (_, i) => ({ x: i + 1, y: 600 / (i + 1) }));
		fake.handlers.kmeans_elbow = () => points;
		await openPage();
		await pickTable();
		for (let i = 0; i < 3; i++) {
			await chooseEstimate('Método del codo');
			await fireEvent.click(button('Graficar'));
			await until(() => dialogQueue.current?.props?.points);
			expect(screen.getByRole('heading', { name: 'Método del codo' })).toBeTruthy();
			expect(charts()).toHaveLength(1);
			await fireEvent.click(button('Cerrar'));
			await settle();
		}
		expect(charts()).toEqual([]);

		await chooseEstimate('Método del codo');
		await fireEvent.click(button('Graficar'));
		await until(() => dialogQueue.current?.props?.points);
		const [chart] = charts();
		expect(chart.config.type).toBe('line');
		expect(chart.data.labels).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
		expect(chart.data.datasets).toEqual([
			{ label: 'Inercia', data: points.map((p) => p.y), borderWidth: 1, borderColor: '#0EA5E9', tension: 0.1 }
		]);
		// As Chart.js resolved them on the live chart.
		expect(chart.options.color).toBe('#fff');
		const { x, y } = chart.scales;
		expect([x.options.title.display, x.options.title.text, x.options.title.color]).toEqual([
			true,
			'Número de clústeres',
			'#fff'
		]);
		expect([x.options.ticks.color, x.options.grid.color, y.options.ticks.color, y.options.grid.color]).toEqual([
			'#fff',
			'#555',
			'#fff',
			'#555'
		]);
		expect([y.options.title.display, y.options.beginAtZero]).toEqual([false, false]);
		expect(fake.callsOf('kmeans_elbow')).toHaveLength(4);
	});

	it('the parameter dialogs open with the last value confirmed, each its own', async () => {
		fake.handlers.kmeans_elbow = () => [{ x: 1, y: 2 }];
		fake.handlers.kmeans_silhouette = () => ({ best_k: 2, points: [{ x: 2, y: 0.5 }] });
		await openPage();
		await pickTable();

		await chooseEstimate('Método del codo');
		await fireEvent.input(maxField(), { target: { value: '6' } });
		await fireEvent.click(button('Graficar'));
		await until(() => dialogQueue.current?.props?.points);
		expect(fake.callsOf('kmeans_elbow')[0].args.maxClusters).toBe(6);
		await fireEvent.click(button('Cerrar'));
		await settle();

		// Typed and closed with "Cerrar": nothing starts and the typing is forgotten.
		await chooseEstimate('Método del codo');
		expect(maxField().value).toBe('6');
		await fireEvent.input(maxField(), { target: { value: '8' } });
		await fireEvent.click(button('Cerrar'));
		await settle();
		// Closed from the backdrop (the host answers nothing): the same.
		await chooseEstimate('Método del codo');
		expect(maxField().value).toBe('6');
		await fireEvent.input(maxField(), { target: { value: '9' } });
		dialogQueue.close(undefined);
		await settle();
		await chooseEstimate('Método del codo');
		expect(maxField().value).toBe('6');
		dialogQueue.close(false);
		await settle();

		await chooseEstimate('Coeficiente de la silueta');
		expect(maxField().value).toBe('10');
		dialogQueue.close(false);
		await settle();
		await new Promise((r) => setTimeout(r, 250));
		expect(commandsSent()).toEqual(['load_table_for_kmeanspy', 'kmeans_elbow']);
	});

	it('lower the count before the chart opens and reset the progress text last', async () => {
		const answer = deferred();
		fake.handlers.kmeans_elbow = () => {
			progressMessage.set('Obteniendo valores de inercia...');
			return answer.promise;
		};
		await openPage();
		await pickTable();
		await chooseEstimate('Método del codo');
		await fireEvent.click(button('Graficar'));
		expect(get(loadingCount)).toBe(1);
		expect(fake.callsOf('load_table_for_kmeanspy')).toEqual([]); // 200 ms first
		await until(() => fake.callsOf('kmeans_elbow').length === 1);
		const seen = [];
		const stop = loadingCount.subscribe((n) => seen.push([n, get(progressMessage), dialogQueue.requests.length]));
		answer.resolve([{ x: 1, y: 1 }]);
		await idle();
		stop();
		// The count went down while the text was still shown and before the chart was handed over.
		expect(seen).toEqual([
			[1, 'Obteniendo valores de inercia...', 0],
			[0, 'Obteniendo valores de inercia...', 0]
		]);
		expect(dialogQueue.current.props.points).toEqual([{ x: 1, y: 1 }]);
		expect(get(progressMessage)).toBe('');
	});

	it.each([
		['the copy', 'load_table_for_kmeanspy', 'Método del codo'],
		['the elbow', 'kmeans_elbow', 'Método del codo'],
		['the silhouette', 'kmeans_silhouette', 'Coeficiente de la silueta']
	])('a failure of %s shows the "Error" alert and hides an earlier run', async (_, command, entry) => {
		await openPage();
		await pickTable();
		await run();
		expect(hint()).toBeNull();
		const failure = "Error tratando de de obtener los coeficientes: 'canceling statement due to user request'";
		fake.handlers[command] = () => {
			throw new Error(failure);
		};
		await chooseEstimate(entry);
		await fireEvent.click(button('Graficar'));
		await until(() => alerts().length === 1);
		await idle();
		expect(alerts()).toEqual([['Error', failure, 'Vale']]);
		expect(hint()).toBeTruthy();
		expect(field('Número de clústeres').value).toBe('4');
		expect(get(progressMessage)).toBe('');
		expect(errors).toEqual([]);
	});
});
