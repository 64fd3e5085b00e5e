import { describe, expect, it } from 'vitest';
import { mostFrequent } from './distribution_chart.js';

// A generator of its own, so every run draws the same lists.
function seeded(seed) {
	let state = seed;
	return () => {
		state = (state * 1103515245 + 12345) % 2147483648;
		return state / 2147483648;
	};
}

// The plain answer: every group sorted by count, largest first, ties in the order received
// (Array.prototype.sort is stable), cut after `limit`.
const byFullSort = (groups, limit) =>
	[...groups].sort((a, b) => b.count - a.count).slice(0, limit);

describe('the most frequent groups', () => {
	const random = seeded(7);
	const list = (n, spread) =>
		Array.from({ length: n }, (_, i) => ({ label: `v${i}`, count: Math.floor(random() * spread) }));
	const cases = [
		['fewer groups than the limit', list(5, 3), 10],
		['as many as the limit', list(10, 4), 10],
		['few distinct counts, many ties at the cut', list(5000, 3), 1000],
		['counts all different', list(3000, 1e9), 1000],
		['counts rising', Array.from({ length: 2000 }, (_, i) => ({ label: `v${i}`, count: i })), 1000],
		['counts falling', Array.from({ length: 2000 }, (_, i) => ({ label: `v${i}`, count: -i })), 1000],
		['every count equal', list(1500, 1), 1000],
		['a limit of one', list(50, 5), 1],
		['a limit of none', list(50, 5), 0]
	];
	it.each(cases)('with %s they are those of a full sort', (_, groups, limit) => {
		expect(mostFrequent(groups, limit)).toEqual(byFullSort(groups, limit));
	});
});
