// The cut page's rules, apart from its markup: what enables "Crear tabla", what the cut is sent
// and what the success alert says.

export function keptNames(columns) {
	return columns.filter((column) => column.keep).map((column) => column.name);
}

export function canCreate({ sourceSchema, sourceTable, newSchema, newTable, columns }) {
	return (
		sourceSchema !== '' &&
		sourceTable !== '' &&
		newSchema !== '' &&
		newTable.trim() !== '' &&
		columns.some((column) => column.keep)
	);
}

// The target name is sent without the blanks a user may have typed around it: a name with them
// would be a different table from the one the user sees named.
export function cutArguments({ sourceSchema, sourceTable, newSchema, newTable, overwrite, columns }) {
	return {
		sourceSchema,
		sourceTable,
		newSchema,
		newTable: newTable.trim(),
		overwrite,
		columns: keptNames(columns)
	};
}

export function cutSuccessText({ newSchema, newTable, columns }) {
	return (
		`Se creó la tabla "${newTable}" en el esquema "${newSchema}"` +
		` con las columnas "${columns.join(', ')}"`
	);
}
