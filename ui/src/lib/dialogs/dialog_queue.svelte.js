// The one queue behind the dialog host: pages hand it requests and never wait for an alert to
// close; the host shows the first request and the rest wait their turn.
//
// A component dialog's component receives its own props and one more, `host`, with the request's
// button labels, the host's button and footer styles, `onClose()` (answers false and closes) and
// `respond(answer)` (answers with the dialog's answer object and closes).

class DialogQueue {
	requests = $state.raw([]);

	get current() {
		return this.requests[0];
	}

	push(request) {
		this.requests = [...this.requests, request];
	}

	// Closes the request shown, hands its response routine the answer and shows the next one.
	close(answer) {
		const [shown, ...rest] = this.requests;
		if (!shown) return;
		this.requests = rest;
		shown.response?.(answer);
	}
}

export const dialogQueue = new DialogQueue();

export function showAlert(title, body, buttonLabel) {
	dialogQueue.push({ kind: 'alert', title, body: String(body), buttonLabel });
}

export function showError(body) {
	showAlert('Error', body, 'Vale');
}

export function showSuccess(body) {
	showAlert('Éxito', body, 'Vale');
}

// response receives false on cancel and Escape, undefined on a click on the backdrop, and the
// answer object on confirm.
export function showDialog({ component, props = {}, cancelLabel, confirmLabel, response }) {
	dialogQueue.push({ kind: 'component', component, props, cancelLabel, confirmLabel, response });
}
