// How the Resumen tab reads the run report (a list of {name, value} texts) and the summary rows.
// The report comes from the database side as it stands: names may be missing, repeated or hold
// empty values, so every reading falls back to one text rather than failing.

export const NO_VALUE = 'Sin valor';

export function infoValue(runInfo, name) {
	const item = runInfo.find((entry) => entry.name === name);
	if (!item || item.value === '' || item.value == null) return NO_VALUE;
	return item.value;
}

// The leading decimal number of a text: what a fit time such as "0.0312" or "2.5s" starts with.
const LEADING_NUMBER = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?/;

export function formatFitTime(runInfo) {
	const match = LEADING_NUMBER.exec(infoValue(runInfo, 'time_fit'));
	const seconds = match ? Number(match[0]) : NaN;
	if (!Number.isFinite(seconds)) return NO_VALUE;
	if (seconds < 1) return `${(seconds * 1000).toFixed(0)} ms`;
	return `${seconds.toFixed(2)} segundos`;
}

// A share that is not finite reaches the page as JSON null.
export function formatPercentage(percentage) {
	return typeof percentage === 'number' ? `${percentage.toFixed(2)}%` : NO_VALUE;
}

// A cell of a result table: the back end's text, or null for a NULL or an unrendered type.
export function cellText(cell) {
	return cell === null || cell === undefined ? 'null' : String(cell);
}
