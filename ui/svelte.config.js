import adapter from '@sveltejs/adapter-static';

// The C++ build points these at its own build directory, so several build directories over one
// source tree never write the same files; a plain `npm run build` writes ./build.
const pages = process.env.PGQ_UI_OUT ?? 'build';
const outDir = process.env.PGQ_UI_KIT_DIR ?? '.svelte-kit';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	kit: {
		adapter: adapter({ pages, assets: pages, fallback: undefined, precompress: false, strict: true }),
		outDir,
		// The pages are served from app://localhost/ and opened at any depth; relative references
		// keep every page shell's links valid wherever it is served from.
		paths: { relative: true }
	}
};

export default config;
