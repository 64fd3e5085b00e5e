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

// jsdom has no canvas drawing. Charts need a 2D context to be created at all; this one accepts
// every drawing call and measures all text as empty, so a chart's configuration and its updates
// can be read back from Chart.js while nothing is painted.
if (typeof HTMLCanvasElement !== 'undefined') {
	const drawing = new Proxy(
		{ measureText: () => ({ width: 0 }), getImageData: () => ({ data: [] }) },
		{
			get(known, name) {
				if (name in known) return known[name];
				return () => {};
			},
			set() {
				return true;
			}
		}
	);
	HTMLCanvasElement.prototype.getContext = function () {
		return Object.create(drawing, { canvas: { value: this } });
	};
}

// jsdom has no innerText, which the pages' editable cells are bound to. Plain text content stands
// in for it: a page test reads and writes the same visible text, line breaks included, while the
// layout-dependent parts of innerText (hidden elements, block boundaries) do not arise there.
if (typeof HTMLElement !== 'undefined' && !('innerText' in HTMLElement.prototype)) {
	Object.defineProperty(HTMLElement.prototype, 'innerText', {
		configurable: true,
		get() {
			return this.textContent;
		},
		set(text) {
			this.textContent = text;
		}
	});
}

// jsdom knows no inert: Svelte then sets a plain property that no selector sees. This one
// reflects it in the attribute, as browsers do, so a page test can read which part is inert; the
// focus and the clicks it would block are for the end-to-end tests to see.
if (typeof HTMLElement !== 'undefined' && !('inert' in HTMLElement.prototype)) {
	Object.defineProperty(HTMLElement.prototype, 'inert', {
		configurable: true,
		get() {
			return this.hasAttribute('inert');
		},
		set(value) {
			this.toggleAttribute('inert', Boolean(value));
		}
	});
}
