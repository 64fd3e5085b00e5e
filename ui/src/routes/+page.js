import { redirect } from '@sveltejs/kit';
import { readConnectionsAhead } from '$lib/connections.svelte.js';

// "/" only ever leads to the connection page. It is where the window starts, so the saved
// connections that page shows first are asked for on the way.
export function load() {
	readConnectionsAhead();
	redirect(308, '/connection');
}
