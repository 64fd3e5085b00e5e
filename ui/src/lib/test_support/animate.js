// jsdom has no Web Animations; Svelte's transitions need element.animate. This stand-in finishes
// every animation at once, which is all a page test needs of a fade.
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
