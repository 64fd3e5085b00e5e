import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vite';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit(), svelteTesting()],
	test: {
		environment: 'jsdom',
		include: ['src/**/*.test.js'],
		// A page test that takes a second and a half alone took over five, vitest's default limit,
		// on a machine loaded twice over by parallel builds: the limit is there to catch a test that
		// hangs, not to time one.
		testTimeout: 30_000
	}
});
