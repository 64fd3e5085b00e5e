import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPageApplication, freshPageTests, settle } from './test_support/page_tests.js';

vi.mock('$lib/shell', async () => (await import('./test_support/fake_shell.js')).shell);

const SHOWN = 'Ejecutando el algoritmo K-Means...';
// A refusal as the server words it: a Spanish first line, then the PL/Python traceback.
const REFUSAL =
	"Fallo al tratar de crear el arbol J48: 'columna \"k\" no existe'\n" +
	'Traceback (most recent call last):\n  PL/Python function "c45", line 3, in <module>';

let c;
let dialogs;
let runOperation;
let toConsole;
// Every step of one operation in the order it happened: the count and the progress text as the
// stores told them, the alerts as the dialog queue received them, and the page's own steps.
let steps;

const { errors } = freshPageTests();
beforeEach(async () => {
	({ c, dialogs } = await freshPageApplication());
	({ runOperation, toConsole } = await import('$lib/page_operation.js'));
	// The start-up disconnect raises and lowers the count on its own; it must be over first.
	await settle();
	c.progressMessage.set(SHOWN);
	steps = [];
	c.loadingCount.subscribe((n) => steps.push(`count ${n}`));
	c.progressMessage.subscribe((text) => steps.push(`progress "${text}"`));
	const push = dialogs.dialogQueue.push.bind(dialogs.dialogQueue);
	dialogs.dialogQueue.push = (request) => {
		steps.push(`alert ${request.title}`);
		push(request);
	};
	steps.length = 0;
});

const page = (name) => (value) => steps.push(value === undefined ? name : `${name} ${value}`);
const succeeding = async () => {
	steps.push('work');
	return 'hecho';
};
const failing = (error) => async () => {
	steps.push('work');
	throw error;
};
const alerts = () => dialogs.dialogQueue.requests.map((r) => [r.title, r.body, r.buttonLabel]);

describe('the order of the steps', () => {
	it.each([
		[
			'a success',
			succeeding,
			{},
			['count 1', 'work', 'opened hecho', 'progress ""', 'count 0', 'next hecho']
		],
		[
			'a rejection',
			failing(new Error(REFUSAL)),
			{},
			['count 1', 'work', 'failed', 'alert Error', 'progress ""', 'count 0', 'next']
		],
		[
			'a success, the count lowered first',
			succeeding,
			{ lowerFirst: true },
			['count 1', 'work', 'count 0', 'opened hecho', 'progress ""', 'next hecho']
		],
		[
			'a rejection, the count lowered first',
			failing(new Error(REFUSAL)),
			{ lowerFirst: true },
			['count 1', 'work', 'failed', 'count 0', 'alert Error', 'progress ""', 'next']
		]
	])('on %s', async (_, work, options, expected) => {
		await runOperation(work, {
			failed: () => steps.push('failed'),
			opened: page('opened'),
			next: page('next'),
			progress: true,
			...options
		});
		expect(steps).toEqual(expected);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('runs `next` in the same turn as the count goes down', async () => {
		const counts = [];
		let nextStarted = false;
		c.loadingCount.subscribe((n) => counts.push([n, nextStarted]));
		const done = runOperation(succeeding, {
			next: () => {
				nextStarted = true;
				return runOperation(succeeding);
			}
		});
		await done;
		await settle();
		// Nothing outside the two operations could see the count at zero between them.
		expect(counts).toEqual([
			[0, false],
			[1, false],
			[0, false],
			[1, true],
			[0, true]
		]);
	});

	it('resolves with the work value, or with nothing after a rejection', async () => {
		expect(await runOperation(succeeding)).toBe('hecho');
		expect(await runOperation(failing(new Error(REFUSAL)))).toBeUndefined();
	});
});

describe('the progress text', () => {
	it.each([
		['left alone by default', {}, SHOWN],
		['reset when the commands send progress', { progress: true }, ''],
		['reset when the page decides so at the end', { progress: () => true }, ''],
		['kept when the page decides so at the end', { progress: () => false }, SHOWN]
	])('is %s', async (_, options, expected) => {
		for (const work of [succeeding, failing(new Error(REFUSAL))]) {
			c.progressMessage.set(SHOWN);
			await runOperation(work, options);
			expect(get(c.progressMessage)).toBe(expected);
		}
	});
});

describe('a rejection', () => {
	it.each([
		['an Error', new Error(REFUSAL), REFUSAL],
		['a text', REFUSAL, REFUSAL],
		['an Error with no text', new Error(''), '']
	])('of %s shows its text unchanged in the "Error" alert', async (_, error, shown) => {
		await runOperation(failing(error));
		expect(alerts()).toEqual([['Error', shown, 'Vale']]);
		expect(errors).toEqual([]);
	});

	it('goes to the console only where the page says so', async () => {
		const error = new Error(REFUSAL);
		await runOperation(failing(error), { report: toConsole });
		expect(alerts()).toEqual([]);
		expect(errors).toEqual([[error]]);
		expect(get(c.loadingCount)).toBe(0);
	});

	it('hands the page its own reaction the rejection itself', async () => {
		const error = new Error(REFUSAL);
		const seen = [];
		await runOperation(failing(error), { failed: (e) => seen.push(e) });
		expect(seen).toEqual([error]);
	});
});

describe('the count', () => {
	const throwing = () => {
		throw new Error('falla la página');
	};
	it.each([
		['the page reaction to a rejection', { failed: throwing }, true],
		['the report', { report: throwing }, true],
		['what a success opens', { opened: throwing }, false],
		['what a success opens after the count went down', { lowerFirst: true, opened: throwing }, false]
	])('goes down even when %s throws', async (_, options, reject) => {
		const work = reject ? failing(new Error(REFUSAL)) : succeeding;
		await expect(runOperation(work, options)).rejects.toThrow('falla la página');
		expect(get(c.loadingCount)).toBe(0);
		expect(steps.filter((step) => step.startsWith('count'))).toEqual(['count 1', 'count 0']);
	});

	it('counts overlapping operations each once', async () => {
		let release;
		const held = runOperation(() => new Promise((resolve) => (release = resolve)));
		await runOperation(failing(new Error(REFUSAL)));
		expect(get(c.loadingCount)).toBe(1);
		release();
		await held;
		expect(get(c.loadingCount)).toBe(0);
	});
});
