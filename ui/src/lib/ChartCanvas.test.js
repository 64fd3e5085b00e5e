import './test_support/jsdom_gaps.js';
import { runFrame } from './test_support/frame_clock.js';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import ChartCanvas from './ChartCanvas.svelte';
import { Chart } from './charts.js';

const line = (ys) => ({ labels: ys.map((_, i) => i + 1), datasets: [{ label: 'Inercia', data: ys }] });
const options = { color: '#fff', scales: { x: { ticks: { color: '#fff' } } } };
const charts = () => Object.values(Chart.instances);

afterEach(() => cleanup());

describe('a chart on its canvas', () => {
	it('is created once with the options, then takes each new data in place', async () => {
		const view = render(ChartCanvas, { type: 'line', data: line([9, 4]), options, label: 'curva' });
		flushSync();
		expect(charts()).toHaveLength(1);
		const [chart] = charts();
		expect(chart.config.type).toBe('line');
		expect(chart.options.color).toBe('#fff');
		expect(chart.data.labels).toEqual([1, 2]);
		expect(chart.data.datasets[0].data).toEqual([9, 4]);

		await view.rerender({ data: line([7, 3, 1]) });
		flushSync();
		expect(charts()).toEqual([chart]);
		expect(chart.data.datasets[0].data).toEqual([7, 3, 1]);
	});

	// The chart's first data animates its colours in; data that does not animate (a crowded bar
	// chart) may come before the frame that clears those finished animations away.
	it('paints data that does not animate, even when it comes just as an animation ends', async () => {
		const bars = (counts, dataset = {}) => ({
			labels: counts.map((_, i) => `v${i + 1}`),
			datasets: [{ label: 'Cantidad', data: counts, backgroundColor: '#0EA5E9', ...dataset }]
		});
		const view = render(ChartCanvas, { type: 'bar', data: bars([]), options: {}, label: 'barras' });
		flushSync();
		const [chart] = charts();
		const painted = [];
		const draw = chart.draw.bind(chart);
		chart.draw = () => {
			painted.push(chart.data.labels.length);
			draw();
		};
		runFrame();
		expect(painted).toEqual([0]);

		await view.rerender({ data: bars([3, 1, 2], { animation: false }) });
		flushSync();
		runFrame();
		runFrame();
		expect(painted.at(-1)).toBe(3);
	});

	it('leaves no chart instance behind, however often it is placed and removed', () => {
		for (let i = 0; i < 5; i++) {
			render(ChartCanvas, { type: 'bar', data: line([1]), options: {}, label: 'barras' });
			flushSync();
			cleanup();
		}
		expect(charts()).toEqual([]);
	});
});
