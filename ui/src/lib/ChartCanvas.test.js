import './test_support/jsdom_gaps.js';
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

	it('leaves no chart instance behind, however often it is placed and removed', () => {
		for (let i = 0; i < 5; i++) {
			render(ChartCanvas, { type: 'bar', data: line([1]), options: {}, label: 'barras' });
			flushSync();
			cleanup();
		}
		expect(charts()).toEqual([]);
	});
});
