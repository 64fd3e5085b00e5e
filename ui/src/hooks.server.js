// Runs only while the page shells are prerendered at build time. Each shell preloads just the
// framework's entry modules and the root layout (the route's own module and whatever it imports
// load when the router starts), so all first-level shells are one file, all second-level shells
// another, and the asset table stores each form once. A route that imports a chunk of its own
// must not change the shell: that is why chunks are not preloaded by name.
const shared_module = /\/(entry\/[^/]+|nodes\/0\.[^/]*)\.js$/;
const root_stylesheet = /\/assets\/0\.[^/]*\.css$/;

export async function handle({ event, resolve }) {
	return resolve(event, {
		preload: ({ type, path }) => {
			if (type === 'css') return root_stylesheet.test(path);
			if (type === 'js') return shared_module.test(path);
			return false;
		}
	});
}
