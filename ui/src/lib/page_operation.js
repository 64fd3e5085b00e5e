// One operation of a page under the loading overlay, the same way on every page: the running-
// operation count goes up, the work runs, a rejection is reported (the "Error" alert with the
// rejection's text, unless the page says otherwise), the progress text is reset where the page's
// commands send progress, and the count comes down again whatever happened on the way.
//
// The order of the closing steps is the page's to choose:
//   - by default, the report (or `opened`), then the progress reset, then the count down;
//   - with `lowerFirst`, the count down first, then the report (or `opened`), the progress reset
//     last: for what must open only once the overlay has gone, such as a chart.
//
// Options:
//   failed(error)  the page's own reaction to a rejection, before it is reported;
//   report(error)  how a rejection is told (default: the "Error" alert with its text; `toConsole`
//                  for the background loads that only write it to the console);
//   opened(value)  what a success opens, where a rejection's report would have opened;
//   progress       true, or a function deciding when the operation ends, to reset the progress text;
//   lowerFirst     see above;
//   next(value)    runs in the same turn as the count goes down, right after it: an operation it
//                  starts keeps the overlay up without a moment at zero in between.
// Resolves with the work's value, or undefined after a rejection.
import { progressMessage, startLoading, stopLoading } from './connections.svelte.js';
import { showError } from './dialogs/dialog_queue.svelte.js';

// The text exactly as the command rejected with it (the shell rejects with an Error).
export function rejectionText(error) {
	return error instanceof Error ? error.message : String(error);
}

export function alertError(error) {
	showError(rejectionText(error));
}

export function toConsole(error) {
	console.error(error);
}

export async function runOperation(work, options = {}) {
	const { failed, report = alertError, opened, progress = false, lowerFirst = false, next } = options;
	startLoading();
	let value;
	let rejected = false;
	let error;
	try {
		value = await work();
	} catch (cause) {
		rejected = true;
		error = cause;
	}
	let lowered = false;
	const lower = () => {
		if (lowered) return;
		lowered = true;
		stopLoading();
	};
	try {
		if (rejected) failed?.(error);
		if (lowerFirst) lower();
		if (rejected) report(error);
		else opened?.(value);
		if (progress === true || (typeof progress === 'function' && progress())) progressMessage.set('');
	} finally {
		lower();
	}
	next?.(value);
	return value;
}
