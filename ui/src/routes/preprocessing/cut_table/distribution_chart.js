// What the distribution chart draws: one bar per value of the column, in the order the values
// came, on the dark page. A column of more than CHART_LIMIT values draws only its CHART_LIMIT
// most frequent ones, most frequent first, and says how many it leaves out: a bar per value of a
// million-value column is nothing a reader can tell apart, and drawing it froze the web view.

export const CHART_LIMIT = 1000;

// A new object for every chart: Chart.js writes its resolved scales into the options it is given.
export function distributionChartOptions() {
	return {
		color: '#fff',
		scales: {
			x: { ticks: { color: '#fff' }, grid: { color: '#555' } },
			y: { beginAtZero: true, ticks: { color: '#fff' }, grid: { color: '#555' } }
		}
	};
}

// The `limit` groups of the largest counts, largest first; of equal counts the one received
// first goes first (and is the one kept at the cut). A heap of `limit` entries keeps the pass
// over a million groups to one look at most of them, where sorting them all would copy and
// compare every one.
export function mostFrequent(distributions, limit) {
	// heap[0] is the weakest group kept: the smallest count, and of equal counts the latest.
	const weaker = (a, b) =>
		distributions[a].count < distributions[b].count ||
		(distributions[a].count === distributions[b].count && a > b);
	const heap = [];
	const siftDown = (start) => {
		let i = start;
		for (;;) {
			const left = 2 * i + 1;
			const right = left + 1;
			let weakest = i;
			if (left < heap.length && weaker(heap[left], heap[weakest])) weakest = left;
			if (right < heap.length && weaker(heap[right], heap[weakest])) weakest = right;
			if (weakest === i) return;
			[heap[i], heap[weakest]] = [heap[weakest], heap[i]];
			i = weakest;
		}
	};
	for (let index = 0; index < distributions.length; index++) {
		if (heap.length < limit) {
			heap.push(index);
			for (let i = heap.length - 1; i > 0; ) {
				const parent = (i - 1) >> 1;
				if (!weaker(heap[i], heap[parent])) break;
				[heap[i], heap[parent]] = [heap[parent], heap[i]];
				i = parent;
			}
		} else if (limit > 0 && distributions[index].count > distributions[heap[0]].count) {
			heap[0] = index;
			siftDown(0);
		}
	}
	return heap.sort((a, b) => (weaker(a, b) ? 1 : -1)).map((index) => distributions[index]);
}

export function chartedGroups(distributions) {
	if (distributions.length <= CHART_LIMIT) return distributions;
	return mostFrequent(distributions, CHART_LIMIT);
}

// The line under the chart, or the empty text while every value is drawn.
export function undrawnText(distributions) {
	const undrawn = distributions.length - CHART_LIMIT;
	if (undrawn <= 0) return '';
	const left = undrawn === 1 ? '1 valor no se dibuja' : `${undrawn} valores no se dibujan`;
	return `Se dibujan los ${CHART_LIMIT} valores más frecuentes, de mayor a menor cantidad; ${left}.`;
}

// A thousand bars leave each under a pixel, which Chart.js fills with its border alone: beyond
// CHART_LIMIT values the bars have no border and no gap, so together they draw the outline of the
// counts, largest first. They also stand at once: growing a thousand bars in kept the page busy
// for a third of a second after the answer, with the loading overlay still up.
const CROWDED_BARS = { borderWidth: 0, barPercentage: 1, categoryPercentage: 1, animation: false };

export function distributionChartData(distributions) {
	const groups = chartedGroups(distributions);
	return {
		labels: groups.map((group) => group.label),
		datasets: [
			{
				label: 'Cantidad de datos',
				data: groups.map((group) => group.count),
				borderWidth: 1,
				backgroundColor: '#0EA5E9',
				...(groups === distributions ? {} : CROWDED_BARS)
			}
		]
	};
}
