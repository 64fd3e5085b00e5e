import '$lib/test_support/jsdom_gaps.js';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet, tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	backendPid,
	currentConnection,
	loadingCount,
	progressMessage,
	startLoading,
	stopLoading
} from '$lib/connections.svelte.js';
import { dialogQueue, showError } from '$lib/dialogs/dialog_queue.svelte.js';
import { deferred, fake } from '$lib/test_support/fake_shell.js';
import RootLayout from './+layout.svelte';
import { UNDERLINED, entryBorder } from './nav_underline.js';
import { freshPageTests, settle } from '$lib/test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);
vi.mock('$app/state', () => ({ page: { url: new URL('app://localhost/connection') } }));

const pageContent = createRawSnippet(() => ({
	render: () => '<div><p>contenido</p><button type="button">Ejecutar Algoritmo</button></div>'
}));

const cancelButton = () => screen.queryByRole('button', { name: 'Cancelar' });
const status = () => screen.getByTestId('estado-conexion').textContent.replace(/\s+/g, ' ').trim();

const { errors } = freshPageTests();
beforeEach(async () => {
	await settle();
	render(RootLayout, { props: { children: pageContent } });
	await settle();
});
afterEach(() => {
	cleanup();
	currentConnection.set(null);
	progressMessage.set('');
});

describe('the loading overlay', () => {
	it('shows while any operation runs and offers "Cancelar" only with a progress text', async () => {
		expect(screen.queryByTestId('capa-de-carga')).toBeNull();
		startLoading();
		await tick();
		expect(screen.getByText('Cargando...')).toBeTruthy();
		expect(cancelButton()).toBeNull();

		fake.emit('progress', { message: 'Preprocesando la tabla...' });
		await tick();
		expect(screen.getByText('Preprocesando la tabla...')).toBeTruthy();
		expect(cancelButton()).toBeTruthy();

		stopLoading();
		await settle();
		expect(screen.queryByTestId('capa-de-carga')).toBeNull();
	});

	it('sends the current record and pid, and disables "Cancelar" while the cancel runs', async () => {
		const entry = { name: 'A', host: 'h', database: 'd', port: 5432, user: 'u', password: 'p' };
		currentConnection.set(entry);
		backendPid.set(321);
		const answer = deferred();
		fake.handlers.cancel_query = () => answer.promise;
		startLoading();
		fake.emit('progress', { message: 'Obteniendo valores de inercia...' });
		await tick();

		await fireEvent.click(cancelButton());
		expect(cancelButton().disabled).toBe(true);
		expect(fake.callsOf('cancel_query')).toEqual([
			{ cmd: 'cancel_query', args: { connectionDetails: entry, pid: 321 } }
		]);
		answer.reject(new Error('Falló la cancelación'));
		await settle();
		expect(cancelButton().disabled).toBe(false);
		expect(errors.at(-1)[0].message).toBe('Falló la cancelación');
		// The overlay waits for the interrupted command, not for the cancel.
		expect(screen.getByText('Cargando...')).toBeTruthy();
		stopLoading();
	});
});

describe('the page under the loading overlay', () => {
	const runButton = () => screen.getByRole('button', { name: 'Ejecutar Algoritmo' });
	const overlay = () => screen.queryByTestId('capa-de-carga');
	const underOverlay = () => [
		screen.getByRole('banner'),
		screen.getByRole('main'),
		screen.getByTestId('estado-conexion')
	];
	const inert = (element) => element.closest('[inert]') !== null;

	it('is inert while an operation runs, and the focus waits in the overlay', async () => {
		runButton().focus();
		startLoading();
		await tick();
		expect(underOverlay().map(inert)).toEqual([true, true, true]);
		expect(document.activeElement).toBe(overlay());

		// "Cancelar" takes the focus as soon as it is offered, and Tab leaves it there.
		fake.emit('progress', { message: 'Preprocesando la tabla...' });
		await tick();
		expect(document.activeElement).toBe(cancelButton());
		for (const shiftKey of [false, true]) {
			const tab = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
			cancelButton().dispatchEvent(tab);
			expect(tab.defaultPrevented).toBe(true);
			expect(document.activeElement).toBe(cancelButton());
		}

		// Progress texts reset between two operations of one action: the focus stays in the overlay.
		progressMessage.set('');
		await tick();
		expect(document.activeElement).toBe(overlay());

		stopLoading();
		await settle();
		expect(overlay()).toBeNull();
		expect(underOverlay().map(inert)).toEqual([false, false, false]);
		expect(document.activeElement).toBe(runButton());
	});

	it('gives the focus back once, after the last of several operations', async () => {
		runButton().focus();
		startLoading();
		await tick();
		// The next operation starts in the same turn as the first ends.
		stopLoading();
		startLoading();
		await settle();
		expect(document.activeElement).toBe(overlay());
		startLoading();
		stopLoading();
		await settle();
		expect(document.activeElement).toBe(overlay());
		stopLoading();
		await settle();
		expect(document.activeElement).toBe(runButton());
	});

	it('leaves the focus of a dialog shown above the overlay alone', async () => {
		runButton().focus();
		startLoading();
		await tick();
		showError('Falló la ejecución');
		await settle();
		const vale = screen.getByRole('button', { name: 'Vale' });
		vale.focus();
		try {
			fake.emit('progress', { message: 'Preprocesando la tabla...' });
			await tick();
			expect(document.activeElement).toBe(vale);
			stopLoading();
			await settle();
			expect(document.activeElement).toBe(vale);
		} finally {
			dialogQueue.close(undefined);
			await settle();
		}
	});
});

describe('the status bar', () => {
	it('follows the current connection', async () => {
		expect(status()).toBe('Sin conexión');
		currentConnection.set({ name: 'A', host: 'db.local', database: 'ventas', port: 6543 });
		await tick();
		expect(status()).toBe('Conexión Actual: ventas @ db.local:6543');
		currentConnection.set(null);
		await tick();
		expect(status()).toBe('Sin conexión');
	});
});

describe('the app bar', () => {
	it('shows the logo with its text and links the entries', () => {
		expect(screen.getByAltText('Logo de KORVI')).toBeTruthy();
		const labels = screen.getAllByRole('link').map((a) => a.textContent.trim());
		expect(labels).toEqual(['Conexión', 'Clasificación', 'Clustering', 'Acerca de']);
		expect(screen.getByRole('button', { name: /Preprocesamiento/ })).toBeTruthy();
	});

	// The menu's entries are built when it opens, so its first opening is the one that shows
	// whether they arrive at all.
	it('opens the preprocessing menu with its entries and closes it on Escape or a choice', async () => {
		const menuLinks = () =>
			screen.queryAllByRole('link').filter((a) => a.closest('nav[aria-label="Preprocesamiento"]'));
		const trigger = screen.getByRole('button', { name: /Preprocesamiento/ });
		expect(menuLinks()).toEqual([]);

		await fireEvent.click(trigger);
		await settle();
		expect(menuLinks().map((a) => [a.textContent.trim(), new URL(a.href).pathname])).toEqual([
			['Particionar Tabla', '/preprocessing/split_table'],
			['Cortar tabla', '/preprocessing/cut_table'],
			['Importar desde CSV', '/preprocessing/import_from_csv']
		]);
		expect(trigger.getAttribute('aria-expanded')).toBe('true');
		// While it is open, the bar underlines the menu and not the current page.
		expect(trigger.className).toContain(UNDERLINED);
		expect(screen.getByRole('link', { name: 'Conexión' }).className).not.toContain(UNDERLINED);

		for (let i = 0; i < 40 && menuLinks().length > 0; i++) {
			await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
			await settle();
		}
		expect(menuLinks()).toEqual([]);
		expect(trigger.getAttribute('aria-expanded')).toBe('false');

		await fireEvent.click(trigger);
		await settle();
		// The router takes a click on an entry; here nothing else may leave the page.
		const stay = (event) => event.preventDefault();
		document.addEventListener('click', stay);
		try {
			await fireEvent.click(screen.getByRole('link', { name: 'Cortar tabla' }));
		} finally {
			document.removeEventListener('click', stay);
		}
		await settle();
		expect(menuLinks()).toEqual([]);
		expect(screen.getByRole('link', { name: 'Conexión' }).className).toContain(UNDERLINED);
	});

	const entries = ['connection', 'preprocessing', 'classification', 'clustering', 'about'];
	it.each([
		['/preprocessing/cut_table', false, ['preprocessing']],
		['/connection', true, ['preprocessing']],
		['/connection', false, ['connection']],
		['/clustering', false, ['clustering']],
		['/classification', false, ['classification']],
		['/about', false, []],
		['/disconnected', false, []]
	])('on %s with the menu open %s underlines %j', (path, menuOpen, expected) => {
		const underlined = entries.filter((e) => entryBorder(e, path, menuOpen) === UNDERLINED);
		expect(underlined).toEqual(expected);
	});
});
