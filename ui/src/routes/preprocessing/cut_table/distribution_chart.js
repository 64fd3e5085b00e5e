// What the distribution chart draws: one bar per value of the column, in the order the values
// came, on the dark page.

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

export function distributionChartData(distributions) {
	return {
		labels: distributions.map((group) => group.label),
		datasets: [
			{
				label: 'Cantidad de datos',
				data: distributions.map((group) => group.count),
				borderWidth: 1,
				backgroundColor: '#0EA5E9'
			}
		]
	};
}
