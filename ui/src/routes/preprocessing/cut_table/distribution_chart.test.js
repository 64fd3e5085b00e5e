import { describe, expect, it } from 'vitest';
import { barLook, chartLabel, mostFrequent } from './distribution_chart.js';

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

describe('the look of the bars', () => {
	const bordered = { borderWidth: 1, barPercentage: 0.9, categoryPercentage: 0.8 };
	const crowded = { borderWidth: 0, barPercentage: 1, categoryPercentage: 1 };
	// A slot of s pixels holds a bar of 0.72 s; its border takes a pixel each side.
	const cases = [
		['three values on a wide chart', 150, bordered],
		['a bar with a pixel of fill inside its border', 3 / 0.72, bordered],
		['a bar a little narrower', 4.1, crowded],
		['two hundred values on a chart of 500 pixels', 2.5, crowded],
		['a thousand values on it', 0.5, crowded],
		['no room at all', 0, crowded],
		['no values', Infinity, bordered]
	];
	it.each(cases)('with %s', (_, slotPx, look) => {
		expect(barLook(slotPx)).toEqual(look);
	});
});

describe('a label on the chart', () => {
	const cases = [
		['a short one, whole', 'versicolor', 'versicolor'],
		['one of 24 characters, whole', 'a'.repeat(24), 'a'.repeat(24)],
		['one of 25, cut after 23 and an ellipsis', 'a'.repeat(25), 'a'.repeat(23) + '…'],
		['one of ten thousand', 'b'.repeat(10000), 'b'.repeat(23) + '…'],
		['a character of two units at the cut, left out whole', 'c'.repeat(22) + '😀'.repeat(3), 'c'.repeat(22) + '…'],
		['characters of two units before the cut, kept', '😀'.repeat(20), '😀'.repeat(11) + '…'],
		['a number, as text', 5.1, '5.1']
	];
	it.each(cases)('shows %s', (_, label, shown) => {
		expect(chartLabel(label)).toBe(shown);
	});
});
