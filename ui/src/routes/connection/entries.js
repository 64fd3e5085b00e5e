// The saved-connection entries the page creates and the rules it applies to them.
import { sampleConnection } from '../../../../config/app.json';

// The host name by which the PostgreSQL client reaches a server on this computer.
export const LOCAL_HOST = 'localhost';

export const DEFAULT_NAME = 'Mi conexión';

// The sample's password is a build-time setting, so it is read from the configuration here and
// never written into the page code.
export function sampleEntry() {
	const { name, host, database, port, user, password } = sampleConnection;
	return { name, host, database, port, user, password };
}

function blankEntry(name) {
	return { name, host: LOCAL_HOST, database: '', port: 5432, user: '', password: '' };
}

export function defaultEntry() {
	return blankEntry(DEFAULT_NAME);
}

// "Mi conexión" followed directly by digits names a numbered entry; the smallest number not yet
// taken names the next one, so every entry the page creates bears a name no other entry has.
const NUMBERED = /^Mi conexión([0-9]+)$/;

export function nextEntryName(names) {
	const taken = new Set();
	for (const name of names) {
		const match = typeof name === 'string' ? NUMBERED.exec(name) : null;
		if (match) taken.add(Number.parseInt(match[1], 10));
	}
	let n = 1;
	while (taken.has(n)) n += 1;
	return `${DEFAULT_NAME}${n}`;
}

export function newEntry(names) {
	return blankEntry(nextEntryName(names));
}

// The form would give the selected entry the name of another one.
export function takesAnotherName(list, selectedName, formName) {
	const bearers = list.filter((entry) => entry.name === formName).length;
	return bearers === 1 && selectedName !== formName;
}

export function formComplete(form) {
	const texts = [form.name, form.host, form.database, form.user, form.password];
	const port = form.port;
	return (
		texts.every((text) => typeof text === 'string' && text !== '') &&
		typeof port === 'number' &&
		!Number.isNaN(port) &&
		port !== 0
	);
}

export function formFrom(entry) {
	return {
		name: entry.name ?? '',
		host: entry.host ?? '',
		database: entry.database ?? '',
		port: entry.port ?? null,
		user: entry.user ?? '',
		password: entry.password ?? ''
	};
}
