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

// The look of the bars in slots of `slotPx` pixels, one slot per value. Chart.js draws a bar in
// 0.8 × 0.9 of its slot and keeps its border of a pixel each side however narrow the bar, down to
// half its width: a bar narrower than BORDERED_BAR_MIN_PX showed its faint border alone, never its
// fill. So the bars keep the border while a pixel of fill shows between its sides; narrower ones
// go without border and without gap, and together draw the outline of the counts.
const BORDERED = { borderWidth: 1, barPercentage: 0.9, categoryPercentage: 0.8 };
const CROWDED = { borderWidth: 0, barPercentage: 1, categoryPercentage: 1 };
const BORDERED_BAR_MIN_PX = 3;

export function barLook(slotPx) {
	return slotPx * BORDERED.barPercentage * BORDERED.categoryPercentage >= BORDERED_BAR_MIN_PX
		? BORDERED
		: CROWDED;
}

// Gives the bars their look for the layout just made, before Chart.js reads the dataset's
// options, so the look follows the canvas when the window is resized. One plain look per update:
// options computed for each bar (scriptable ones) slowed the drawing of a thousand bars.
export const barLookPlugin = {
	id: 'distributionBarLook',
	beforeDatasetsUpdate(chart) {
		const values = chart.data.labels.length;
		const slotPx = values === 0 ? Infinity : (chart.chartArea?.width ?? 0) / values;
		const look = barLook(slotPx);
		for (const dataset of chart.data.datasets) Object.assign(dataset, look);
	}
};

// On the chart a value shows in at most CHART_LABEL_CHARS characters, the last of a shortened one
// an ellipsis: a label of ten thousand characters was drawn across the whole chart. The table
// beside it shows every value whole.
const CHART_LABEL_CHARS = 24;

export function chartLabel(label) {
	const text = String(label);
	if (text.length <= CHART_LABEL_CHARS) return text;
	let kept = text.slice(0, CHART_LABEL_CHARS - 1);
	// A character outside the basic plane is two code units: never keep half of one.
	if (/[\uD800-\uDBFF]$/.test(kept)) kept = kept.slice(0, -1);
	return `${kept}…`;
}

// Beyond CHART_LIMIT values the bars also stand at once: growing a thousand bars in kept the
// page busy for a third of a second after the answer, with the loading overlay still up.
const STILL = { animation: false };

export function distributionChartData(distributions) {
	const groups = chartedGroups(distributions);
	return {
		labels: groups.map((group) => chartLabel(group.label)),
		datasets: [
			{
				label: 'Cantidad de datos',
				data: groups.map((group) => group.count),
				...BORDERED,
				backgroundColor: '#0EA5E9',
				...(groups === distributions ? {} : STILL)
			}
		]
	};
}
