// The pages' shared connection state. It lives from the first page load to the end of the run;
// pages come and go, these stores keep their values.
//
// Svelte's writable already follows the notification rule the pages rely on: setting an object
// always notifies (even the same record again), while setting null on null does not.
import { writable } from 'svelte/store';
import {
	deletePassword,
	getPassword,
	invoke,
	onRejection,
	readTextFile,
	setPassword,
	writeTextFile
} from '$lib/shell';

export const currentConnection = writable(null);
export const loadingCount = writable(0);
export const progressMessage = writable('');
export const backendPid = writable(0);

const CONNECTIONS_FILE = 'connections.json';

export function startLoading() {
	loadingCount.update((n) => n + 1);
}

export function stopLoading() {
	loadingCount.update((n) => n - 1);
}

async function reading(work) {
	try {
		return await work();
	} catch (cause) {
		console.error('Error reading file:', cause);
		throw cause;
	}
}

async function writing(work) {
	try {
		return await work();
	} catch (cause) {
		console.error('Error writing file:', cause);
		throw cause;
	}
}

function jsonText(data) {
	return JSON.stringify(data, null, 2);
}

export function writeJsonFile(fileName, data) {
	return writing(() => writeTextFile(fileName, jsonText(data)));
}

export function readJsonFile(fileName) {
	return reading(async () => JSON.parse(await readTextFile(fileName)));
}

// The names whose passwords this run has filed in the secret store, or found in the file: the
// store cannot list its entries, so this is how a renamed or deleted entry's password is found
// and removed at the next write.
const filedNames = new Set();

function isEntry(value) {
	return value !== null && typeof value === 'object' && !Array.isArray(value);
}

async function fillPasswords(list) {
	// The page needs a list of entry objects; anything else is as unusable as a text that is not
	// JSON, so it fails the read and the page keeps its built-in list.
	if (!Array.isArray(list) || !list.every(isEntry)) {
		throw new Error('El archivo no contiene una lista de conexiones');
	}
	// Every answer reaches the page only when the web process's main thread is free, and on the
	// first page that thread is busy building and drawing it: asked one after another, the
	// look-ups waited for it once per entry. They are all asked at once and taken in the list's
	// order, so the first entry whose look-up fails still fails the read and leaves the names
	// after it unfiled.
	const lookups = list.map((entry) =>
		typeof entry.name === 'string' && (entry.password === undefined || entry.password === '')
			? getPassword(entry.name)
			: null
	);
	// Those after a failing one are never awaited; their failures are that one's.
	for (const lookup of lookups) lookup?.catch(() => {});
	for (const [i, entry] of list.entries()) {
		if (typeof entry.name !== 'string') continue;
		filedNames.add(entry.name);
		if (!lookups[i]) continue;
		const stored = await lookups[i];
		entry.password = typeof stored === 'string' ? stored : '';
	}
	return list;
}

// A read started before the connection page exists, which its first open takes instead of
// reading again (see readConnectionsAhead).
let readAhead = null;

function readConnections() {
	return reading(async () => fillPasswords(JSON.parse(await readTextFile(CONNECTIONS_FILE))));
}

// The window opens on "/", which leads straight to the connection page, and that page starts by
// reading the saved connections. Asked from there, the file and the secret store answer while
// the page application is still building the page; asked by the page itself, their answers
// could only be taken once it had been built, laid out and drawn. Only the connection page
// writes the file, and a save drops a read that no page has taken.
export function readConnectionsAhead() {
	readAhead = readConnections();
	// Its failure is the page's to handle; until the page takes it, it is no unhandled one.
	readAhead.catch(() => {});
}

export function loadConnections() {
	const ahead = readAhead;
	readAhead = null;
	return ahead ?? readConnections();
}

async function fileConnections(list) {
	const names = new Set();
	for (const entry of list) {
		if (typeof entry.name !== 'string') continue;
		names.add(entry.name);
		await setPassword(entry.name, typeof entry.password === 'string' ? entry.password : '');
	}
	for (const name of [...filedNames]) {
		if (names.has(name)) continue;
		await deletePassword(name);
		filedNames.delete(name);
	}
	for (const name of names) filedNames.add(name);
	// Copies keep the page's own entries (and so the current connection) holding their passwords;
	// spreading keeps each entry's key order and its further keys.
	const written = list.map((entry) => ({ ...entry, password: '' }));
	await writeTextFile(CONNECTIONS_FILE, jsonText(written));
}

// A save that is not waited for ("Añadir Conexión") may still be running when the next one
// starts; chaining them keeps the secret store and the file in the order the saves were started,
// so both end with the list of the last save.
let lastSave = Promise.resolve();

export function saveConnections(list) {
	// A read still waiting for the page would hand it the list from before this save.
	readAhead = null;
	const save = lastSave.then(() => writing(() => fileConnections(list)));
	lastSave = save.catch(() => {});
	return save;
}

export function getSchemas() {
	return invoke('get_schemas');
}

export function getTables(schema) {
	return invoke('get_tables', { schema });
}

export function getColumns(schema, table) {
	return invoke('get_columns', { schema, table });
}

export async function cancelQuery(connectionDetails, pid) {
	if (!connectionDetails) return;
	return invoke('cancel_query', { connectionDetails, pid });
}

// The back end must never hold a connection the pages do not know of: one disconnect when the
// page application starts (the store starts at null) and one every time the record goes away.
async function disconnect() {
	startLoading();
	try {
		await invoke('database_disconnect');
		console.log('Desconectando base de datos...');
	} catch (error) {
		console.error(error);
	} finally {
		stopLoading();
	}
}

currentConnection.subscribe((connection) => {
	if (connection === null) disconnect();
});

// The back end's answer when the server ended the connection and it could not be opened again:
// the back end has closed it by then, so the pages hold no current connection either.
export const CONNECTION_LOST =
	'Se perdió la conexión con el servidor de base de datos. Vuelva a abrirla desde "Conexión".';

onRejection((message) => {
	if (message === CONNECTION_LOST) currentConnection.set(null);
});
