// The estimate curves as Chart.js line charts: one point per number of clusters tried, in the
// order the command answered them. Only these settings are ours; legend, tooltips and the rest
// stay as Chart.js draws them.

export const CURVE_CHART_TYPE = 'line';

export function curveData(points, label) {
	return {
		labels: points.map((point) => point.x),
		datasets: [
			{
				label,
				data: points.map((point) => point.y),
				borderWidth: 1,
				borderColor: '#0EA5E9',
				tension: 0.1
			}
		]
	};
}

export function curveOptions() {
	return {
		color: '#fff',
		scales: {
			x: {
				title: { display: true, text: 'Número de clústeres', color: '#fff' },
				ticks: { color: '#fff' },
				grid: { color: '#555' }
			},
			y: {
				ticks: { color: '#fff' },
				grid: { color: '#555' }
			}
		}
	};
}
