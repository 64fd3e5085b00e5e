import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import AnswerDialog from '../test_support/AnswerDialog.svelte';
import DialogHost from './DialogHost.svelte';
import { dialogQueue, showDialog, showError, showSuccess } from './dialog_queue.svelte.js';

afterEach(() => {
	while (dialogQueue.current) dialogQueue.close(undefined);
});

// The kit starts listening for Escape and outside clicks one frame after a dialog opens.
async function frame() {
	await new Promise((r) => setTimeout(r, 50));
}

// Retried like a user pressing again: on a loaded machine the kit may take a few frames.
async function pressEscape() {
	const shown = dialogQueue.current;
	for (let i = 0; i < 40 && dialogQueue.current === shown; i++) {
		await frame();
		await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
		await tick();
	}
}

describe('the dialog host', () => {
	it('shows alerts one after the other, as plain text', async () => {
		render(DialogHost);
		showError('<b>relación "x" no existe</b>');
		showSuccess('Se conectó');
		await tick();
		expect(screen.getAllByRole('dialog')).toHaveLength(1);
		expect(screen.getByRole('heading', { name: 'Error' })).toBeTruthy();
		expect(screen.getByText('<b>relación "x" no existe</b>')).toBeTruthy();
		expect(document.querySelector('b')).toBeNull();

		await fireEvent.click(screen.getByRole('button', { name: 'Vale' }));
		expect(screen.getByRole('heading', { name: 'Éxito' })).toBeTruthy();
		expect(screen.getByText('Se conectó')).toBeTruthy();

		await pressEscape();
		expect(screen.queryByRole('dialog')).toBeNull();
	});

	// jsdom draws nothing; the end-to-end suite scrolls a real refusal to its end.
	it('caps an alert body at 200 pixels and lets the rest scroll into view', async () => {
		render(DialogHost);
		showError('x'.repeat(5000));
		await tick();
		const body = screen.getByText('x'.repeat(5000));
		expect(body.className).toMatch(/max-h-\[200px\]/);
		expect(body.className).toMatch(/overflow-y-auto/);
		expect(body.className).not.toMatch(/overflow-hidden/);
	});

	const closings = [
		['the cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Cerrar' })), false],
		['Escape', pressEscape, false],
		[
			'a click on the backdrop',
			async (answers) => {
				// jsdom lays nothing out: a point away from the content's empty box is outside it.
				// The kit starts listening a frame or two after opening, later on a loaded machine.
				const positioner = document.querySelector('[data-part="positioner"]');
				for (let i = 0; i < 40 && answers.length === 0; i++) {
					await frame();
					await fireEvent.pointerDown(positioner, { clientX: 500, clientY: 500 });
					await frame();
				}
			},
			undefined
		],
		['the confirm button', () => fireEvent.click(screen.getByRole('button', { name: 'Graficar' })), { answer: '7' }]
	];
	it.each(closings)('answers a component dialog closed by %s', async (_, close, expected) => {
		render(DialogHost);
		const answers = [];
		showDialog({
			component: AnswerDialog,
			props: { question: '¿Cuántos grupos?' },
			cancelLabel: 'Cerrar',
			confirmLabel: 'Graficar',
			response: (a) => answers.push(a)
		});
		showError('siguiente');
		await tick();
		expect(screen.getByRole('heading', { name: '¿Cuántos grupos?' })).toBeTruthy();
		await fireEvent.input(screen.getByLabelText('Respuesta'), { target: { value: '7' } });
		await close(answers);
		await tick();
		expect(answers).toEqual([expected]);
		expect(screen.getByRole('heading', { name: 'Error' })).toBeTruthy();
	});
});
