// What jsdom lacks and the pages' components use: Web Animations for Svelte's transitions and
// ResizeObserver for the kit's popup positioning. These stand-ins finish every animation at once
// and observe nothing, which is all a page test needs of a fade or a placement.
if (typeof Element !== 'undefined' && !Element.prototype.animate) {
	Element.prototype.animate = function () {
		const animation = {
			onfinish: null,
			currentTime: 0,
			playState: 'finished',
			finished: Promise.resolve(),
			effect: { setKeyframes() {} },
			cancel() {},
			pause() {},
			play() {}
		};
		setTimeout(() => animation.onfinish?.(), 0);
		return animation;
	};
}

if (typeof globalThis.ResizeObserver === 'undefined') {
	globalThis.ResizeObserver = class {
		observe() {}
		unobserve() {}
		disconnect() {}
	};
}
