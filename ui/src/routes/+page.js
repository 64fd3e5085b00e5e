import { redirect } from '@sveltejs/kit';

// "/" only ever leads to the connection page.
export function load() {
	redirect(308, '/connection');
}
