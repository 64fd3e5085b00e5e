// The pages' one door to the desktop shell. Nothing else touches window.webkit: every command
// call and every shell service goes through the `ipc` message handler, whose reply is the
// command's value as JSON text, or a rejection whose message is the back end's own text.

function handler() {
  const ipc = globalThis.window?.webkit?.messageHandlers?.ipc;
  if (!ipc) throw new Error('La interfaz del shell no está disponible en esta página');
  return ipc;
}

// WebKit rejects with an Error-like value whose message is the text the shell gave; keep exactly
// that text, so the pages can show it as it stands.
function rejectionText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// The message travels as its JSON text: WebKit drops a posted value that it cannot clone (a
// function, a nesting some 40,000 levels deep) without ever settling the call, while a string
// always arrives. JSON.stringify leaves functions out, as JSON has none, so the shell's reader
// names the missing key; a value that it cannot write at all is refused here, in words.
function messageText(cmd, args) {
  try {
    return JSON.stringify({ cmd, args });
  } catch (reason) {
    const cause =
      reason instanceof RangeError
        ? 'los argumentos anidan objetos o listas a demasiada profundidad'
        : `los argumentos no se pueden escribir como JSON (${rejectionText(reason)})`;
    throw new Error(`Mensaje no válido para el puente: ${cause}`);
  }
}

// Those who hear of every rejected command besides its caller: the pages' shared connection
// state learns from one of them that the back end has closed its connection.
const rejectionListeners = new Set();

// listener(message, cmd) runs for every command call that is rejected. Answers the function that
// stops it.
export function onRejection(listener) {
  rejectionListeners.add(listener);
  return () => rejectionListeners.delete(listener);
}

export async function invoke(cmd, args = {}) {
  const message = messageText(cmd, args);
  let reply;
  try {
    reply = await handler().postMessage(message);
  } catch (reason) {
    const error = new Error(rejectionText(reason));
    for (const listener of rejectionListeners) listener(error.message, cmd);
    throw error;
  }
  return JSON.parse(reply);
}

// Listens for an application event ("progress"). The handler receives {event, payload}, as with
// the usual desktop-shell API. Resolves to the function that stops listening.
export async function listen(event, handlerFn) {
  const eventId = await invoke('shell:event.listen', { event });
  const domListener = (e) => handlerFn({ event, id: eventId, payload: e.detail });
  window.addEventListener(`shell:${event}`, domListener);
  return async () => {
    window.removeEventListener(`shell:${event}`, domListener);
    await invoke('shell:event.unlisten', { event, eventId });
  };
}

// Paths are relative to the application's per-user data directory.
export function readTextFile(path) {
  return invoke('shell:fs.read_text_file', { path });
}

export function writeTextFile(path, contents) {
  return invoke('shell:fs.write_text_file', { path, contents });
}

// The native file-open dialog. options: {filters: [{name, extensions}], multiple, directory}.
// Resolves with the chosen path (a list when multiple), or null when cancelled.
export function open(options = {}) {
  return invoke('shell:dialog.open', options);
}

// Passwords in the desktop's secret store, one per entry name. getPassword resolves with null
// when nothing is stored under the name.
export function getPassword(name) {
  return invoke('shell:secrets.get', { name });
}

export function setPassword(name, password) {
  return invoke('shell:secrets.set', { name, password });
}

export function deletePassword(name) {
  return invoke('shell:secrets.delete', { name });
}

export function getName() {
  return invoke('shell:app.name');
}

export function getVersion() {
  return invoke('shell:app.version');
}
