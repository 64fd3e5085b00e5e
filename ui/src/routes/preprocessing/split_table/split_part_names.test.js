import { describe, expect, it } from 'vitest';
import fixture from '../../../../../tests/fixtures/split_part_names.json';
import { automaticParts, SPLIT_SCHEMA } from './split_table.js';

// The same table of names as the back end's test and the database function's: the split page
// must offer the names under which the classification commands look for the parts.

describe('automatic part names', () => {
	it('go to the schema of the split tables', () => {
		expect(SPLIT_SCHEMA).toBe(fixture.partSchema);
	});

	it.each(fixture.cases.map((c) => [`${c.schema}.${c.table} at ${c.percentage}`, c]))('%s', (_, c) => {
		expect(automaticParts(c.schema, c.table, c.percentage)).toEqual({
			trainingSchema: fixture.partSchema,
			trainingTable: c.training,
			testSchema: fixture.partSchema,
			testTable: c.test
		});
	});
});
