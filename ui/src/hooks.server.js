// Runs only while the page shells are prerendered at build time. Each shell preloads just the
// modules every page needs (the route's own module loads when the router starts), so all
// first-level shells are one file, all second-level shells another, and the asset table stores
// each form once.
const route_module = /\/nodes\/(\d+)\.[^/]*\.js$/;

export async function handle({ event, resolve }) {
	return resolve(event, {
		preload: ({ type, path }) => {
			if (type === 'css') return true;
			if (type !== 'js') return false;
			const match = route_module.exec(path);
			return !match || match[1] === '0';
		}
	});
}
