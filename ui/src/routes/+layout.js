// Every page is drawn in the browser and prerendered as an empty shell, so the asset table holds
// one file per route and no server is ever needed.
export const ssr = false;
export const prerender = true;
