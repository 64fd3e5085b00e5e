import { redirect } from '@sveltejs/kit';
import { readConnectionsAhead } from '$lib/connections.svelte.js';
import { showError } from '$lib/dialogs/dialog_queue.svelte.js';

// The shell starts the page application again, with this key in the address, when the web
// process died (out of memory, a crash in WebKit): the window froze, and the fresh start closed
// the connection, so the user is told why.
const RESTARTED_KEY = 'restarted';
const RESTART_NOTICE =
	'La página de la aplicación dejó de funcionar y se reinició. La conexión con la base de datos ' +
	'se cerró: vuelva a abrirla desde "Conexión".';

// "/" only ever leads to the connection page. It is where the window starts, so the saved
// connections that page shows first are asked for on the way.
export function load({ url }) {
	// The dialog host shows the alert as soon as the layout has drawn it.
	if (url.searchParams.has(RESTARTED_KEY)) showError(RESTART_NOTICE);
	readConnectionsAhead();
	redirect(308, '/connection');
}
