// Animation frames that come only when a test calls for one, so a test can place an update
// between two frames of a chart's animation. Chart.js reads the window's requestAnimationFrame
// once, as it loads: this module must be imported before it.
const waiting = new Map();
let lastId = 0;

window.requestAnimationFrame = (callback) => {
	lastId += 1;
	waiting.set(lastId, callback);
	return lastId;
};
window.cancelAnimationFrame = (id) => waiting.delete(id);

// Runs the callbacks asked for before this frame; those they ask for wait for the next one.
export function runFrame() {
	const due = [...waiting.values()];
	waiting.clear();
	const now = performance.now();
	for (const callback of due) callback(now);
}
