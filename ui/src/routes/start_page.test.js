import { isRedirect } from '@sveltejs/kit';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dialogQueue } from '$lib/dialogs/dialog_queue.svelte.js';
import { freshPageTests } from '$lib/test_support/page_tests.js';
import { load } from './+page.js';

vi.mock('$lib/shell', async () => (await import('$lib/test_support/fake_shell.js')).shell);

freshPageTests();
afterEach(() => {
	while (dialogQueue.current) dialogQueue.close(undefined);
});

const RESTART_NOTICE =
	'La página de la aplicación dejó de funcionar y se reinició. La conexión con la base de datos ' +
	'se cerró: vuelva a abrirla desde "Conexión".';

function start(address) {
	try {
		load({ url: new URL(address) });
	} catch (thrown) {
		return thrown;
	}
	return null;
}

describe('the start of the page application on "/"', () => {
	it.each([
		['a first start', 'app://localhost/', []],
		[
			'a start after the web process died',
			'app://localhost/?restarted',
			[['Error', RESTART_NOTICE]]
		]
	])('%s leads to the connection page with the alerts it calls for', (_, address, alerts) => {
		const thrown = start(address);
		expect(isRedirect(thrown)).toBe(true);
		expect([thrown.status, thrown.location]).toEqual([308, '/connection']);
		expect(dialogQueue.requests.map((r) => [r.title, r.body])).toEqual(alerts);
	});
});
