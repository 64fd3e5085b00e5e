// Which app-bar entry carries the 2-pixel underline for the current path. While the
// preprocessing menu is open it alone is underlined, so the bar points at the open menu.

export const UNDERLINED = 'border-b-2 border-secondary-500';
const TRANSPARENT = 'border-b-2 border-transparent';

const rules = {
	connection: { underlined: (path, menuOpen) => path.includes('/connection') && !menuOpen, idle: TRANSPARENT },
	preprocessing: { underlined: (path, menuOpen) => path.includes('/preprocessing') || menuOpen, idle: TRANSPARENT },
	classification: { underlined: (path, menuOpen) => path.includes('/classification') && !menuOpen, idle: '' },
	clustering: { underlined: (path, menuOpen) => path.includes('/clustering') && !menuOpen, idle: '' },
	about: { underlined: () => false, idle: '' }
};

export function entryBorder(entry, path, menuOpen) {
	const rule = rules[entry];
	return rule.underlined(path, menuOpen) ? UNDERLINED : rule.idle;
}
