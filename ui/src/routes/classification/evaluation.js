// What a start of the tree panel sends and when it may start: plain rules, so that the page tests
// can read them case by case without drawing the panel.

export const TRAINING_TABLE = 'TRAINING_TABLE';
export const SPECIFIC_TABLE = 'SPECIFIC_TABLE';
export const CROSSFOLD_VALIDATION = 'CROSSFOLD_VALIDATION';
export const PERCENTAGE_SPLIT = 'PERCENTAGE_SPLIT';

export const NO_RESULT = 'Sin resultado...';

// The panel's values as a new panel starts with them.
export function initialChoices() {
	return {
		trainingSchema: '',
		trainingTable: '',
		classAttribute: '',
		minimalObjects: 2,
		confidenceFactor: 0.25,
		evaluationMode: TRAINING_TABLE,
		evaluationSchema: '',
		evaluationTable: '',
		predictionMode: false,
		instancesAmount: 10,
		foldNumber: 10,
		percentage: 70
	};
}

// A cleared number field holds null; the split needs a share strictly between the two parts. The
// folds and the instances are left to the back end and the database to judge.
function modeFieldsValid(choices) {
	switch (choices.evaluationMode) {
		case SPECIFIC_TABLE:
			return choices.evaluationSchema !== '' && choices.evaluationTable !== '';
		case PERCENTAGE_SPLIT:
			return typeof choices.percentage === 'number' && choices.percentage > 0 && choices.percentage < 100;
		default:
			return true;
	}
}

export function canStart(choices, loadingCount) {
	return (
		choices.trainingSchema !== '' &&
		choices.trainingTable !== '' &&
		choices.classAttribute !== '' &&
		loadingCount === 0 &&
		modeFieldsValid(choices)
	);
}

// The command of the chosen test option and its arguments, the keys in the order the commands
// read them after the six common ones. Numbers go as the fields hold them: a cleared field or a
// fraction where a whole number belongs is for the shell's argument reader to refuse.
export function evaluationRequest(algorithm, choices) {
	const args = {
		algorithm,
		schema: choices.trainingSchema,
		table: choices.trainingTable,
		atribute: choices.classAttribute,
		minimalObjects: choices.minimalObjects,
		confidenceFactor: choices.confidenceFactor
	};
	switch (choices.evaluationMode) {
		case SPECIFIC_TABLE: {
			const target = {
				...args,
				evaluationSchema: choices.evaluationSchema,
				evaluationTable: choices.evaluationTable
			};
			if (choices.predictionMode) {
				return {
					command: 'predict_table_values',
					args: { ...target, instancesAmount: choices.instancesAmount }
				};
			}
			return { command: 'evaluation_specific_table', args: target };
		}
		case CROSSFOLD_VALIDATION:
			return {
				command: 'evaluation_crossfold_validation',
				args: { ...args, foldNumber: choices.foldNumber }
			};
		case PERCENTAGE_SPLIT:
			return { command: 'evaluation_percentage_split', args: { ...args, percentage: choices.percentage } };
		default:
			return { command: 'evaluation_training_table', args };
	}
}
