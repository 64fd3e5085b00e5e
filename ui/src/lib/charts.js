// Chart.js with every chart type registered, and one number format for the charts whatever the
// engine's own locale (engines differ in it).
import Chart from 'chart.js/auto';

Chart.defaults.locale = 'es-ES';

export { Chart };
