// The split page's rules, apart from its markup: the expected row counts of the two parts, the
// automatic part names, what enables the split and what its success alert says.

// The automatic parts go to the schema the tree algorithms keep their split tables in.
export const SPLIT_SCHEMA = 'algoritmos_arbol_datos';

// In double precision, as the user's share of the rows is worked out: 100 rows at 57 % give 56,
// since 57 / 100 * 100 falls just below 57. An emptied percentage counts as 0.
export function trainingRows(rowCount, percentage) {
	return Math.trunc(rowCount * ((percentage ?? 0) / 100));
}

// `divide_table_manual` reads the percentage as a whole number: a fraction would pass every other
// check here and then be refused by the shell's argument reader, in its own words.
export function percentageValid(percentage) {
	return Number.isInteger(percentage) && percentage > 0 && percentage < 100;
}

export function canCreate(s) {
	return (
		s.sourceSchema !== '' &&
		s.sourceTable !== '' &&
		percentageValid(s.percentage) &&
		s.trainingSchema !== '' &&
		s.trainingTable !== '' &&
		s.testSchema !== '' &&
		s.testTable !== ''
	);
}

// The names the tree algorithms give the parts of a split: schema and table of the source, then
// "e" and the training share, or "p" and the test share.
export function automaticParts(sourceSchema, sourceTable, percentage) {
	const prefix = `${sourceSchema}_${sourceTable}`;
	return {
		trainingSchema: SPLIT_SCHEMA,
		trainingTable: `${prefix}_e${percentage}`,
		testSchema: SPLIT_SCHEMA,
		testTable: `${prefix}_p${100 - percentage}`
	};
}

export function summaryText(overwrite) {
	return [
		'Esta acción no afectará la tabla original, en su lugar crearán',
		...(overwrite ? ['o sobreescribirán'] : []),
		'las siguientes tablas:'
	].join(' ');
}

export function splitSuccessText({ trainingSchema, trainingTable, testSchema, testTable }) {
	return (
		`Se creó la tabla "${trainingTable}" en el esquema "${trainingSchema}"` +
		` y "${testTable}" en el esquema "${testSchema}"`
	);
}
