// The import page's fixed lists and the rules it applies to its form, kept apart from the markup
// so they read (and are tested) without a page.

// Shown and sent as the back end's encoding names, in the order it lists them.
export const ENCODINGS = [
	'Utf8',
	'Utf16',
	'Latin1',
	'Cp1252',
	'Iso8859_2',
	'Iso8859_5',
	'Iso8859_15',
	'Cp1251',
	'Koi8R',
	'ShiftJis',
	'Gbk',
	'Big5',
	'EucJp',
	'MacRoman'
];

export const COLUMN_TYPES = ['TEXT', 'INTEGER', 'REAL'];

// The "CSV" filter comes first, so it is the one the dialog starts with.
export const CSV_DIALOG_OPTIONS = {
	multiple: false,
	directory: false,
	filters: [
		{ name: 'CSV', extensions: ['txt', 'csv'] },
		{ name: 'Todos', extensions: ['*'] }
	]
};

export function initialForm() {
	return {
		filePath: '',
		encoding: 'Utf8',
		delimiter: ';',
		quote: '"',
		nullString: 'NULL',
		schema: '',
		table: ''
	};
}

const filled = (text) => typeof text === 'string' && text !== '';

// Blanks count as filled in: the database, not the page, judges a name. The headers come only from
// a preview that succeeded, so an import is never started before one.
export function canCreate(form, headers) {
	const texts = [form.filePath, form.quote, form.delimiter, form.nullString, form.table, form.schema];
	return texts.every(filled) && headers.length > 0;
}

// A new preview names every column after the file's header row, and every type starts as text.
export function headersFrom(headerRow) {
	return headerRow.map((name) => ({ name, datatype: 'TEXT' }));
}

export function successText(table, schema) {
	return `Se creó la tabla '${table}' en el esquema '${schema}', y se importó el CSV de manera existosa.`;
}
