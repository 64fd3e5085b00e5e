// How the distribution table shows a column's groups: whole up to WHOLE_TABLE_LIMIT groups;
// beyond that in pages of PAGE_ROWS, in the order received. One table row per group froze the
// web view for a minute at 100,000 values and took it down at a million.

export const WHOLE_TABLE_LIMIT = 1000;
export const PAGE_ROWS = 100;

export function isPaged(distributions) {
	return distributions.length > WHOLE_TABLE_LIMIT;
}

export function pageCount(distributions) {
	return Math.ceil(distributions.length / PAGE_ROWS);
}

// The groups of a page, numbered from 0.
export function pageGroups(distributions, page) {
	return distributions.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
}

// The page (from 0) a number typed in the page field asks for: a whole number from 1 to the last
// page; a number beyond either end goes to that end, and anything else keeps the page shown.
export function requestedPage(text, current, pages) {
	const typed = Number(String(text).trim());
	if (String(text).trim() === '' || !Number.isInteger(typed)) return current;
	return Math.min(Math.max(typed, 1), pages) - 1;
}

// "Valores 101 a 200 de 250000": where the page stands in the whole list.
export function pageRangeText(distributions, page) {
	const first = page * PAGE_ROWS + 1;
	const last = Math.min((page + 1) * PAGE_ROWS, distributions.length);
	return `Valores ${first} a ${last} de ${distributions.length}`;
}

// A value longer than this may wrap to more lines than a table row should take.
const LONG_LABEL_CHARS = 200;

export function isLongLabel(label) {
	return String(label).length > LONG_LABEL_CHARS;
}
