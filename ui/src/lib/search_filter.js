// The names a search text finds: those containing it, letter case aside, with the blanks around
// the search text left out; an empty search finds every name.
export function matchingNames(names, searchText) {
	const needle = searchText.trim().toLowerCase();
	if (needle === '') return names;
	return names.filter((name) => name.toLowerCase().includes(needle));
}
