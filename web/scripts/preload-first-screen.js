// The page file preloads the root layout's scripts only. At start SvelteKit then imports the
// first screen (Home, at /) and the root error page, and only then fetches their own modules
// and style sheets, a step after the layout's. This adds them to every HTML file of the build
// beside the layout's, so that all the first screen's files are fetched together.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2] ?? 'build';
const kit = '.svelte-kit';
const manifest = JSON.parse(readFileSync(join(kit, 'output/client/.vite/manifest.json'), 'utf8'));
const nodesDir = join(kit, 'generated/client-optimized/nodes');

// The generated node modules that export the given route components.
const sources = ['src/routes/+page.svelte', 'src/routes/+error.svelte'];
const nodes = readdirSync(nodesDir)
    .filter((name) => sources.some((source) => readFileSync(join(nodesDir, name), 'utf8').includes(`/${source}"`)))
    .map((name) => `${kit}/generated/client-optimized/nodes/${name}`);
if (nodes.length !== sources.length) throw new Error('first screen nodes not found: the build layout has changed');

const scripts = new Set();
const styles = new Set();
const visit = (key) => {
    const chunk = manifest[key];
    if (!chunk) throw new Error(`${key}: not in the build manifest`);
    if (scripts.has(chunk.file)) return;
    scripts.add(chunk.file);
    for (const css of chunk.css ?? []) styles.add(css);
    for (const imported of chunk.imports ?? []) visit(imported);
};
nodes.forEach(visit);

function htmlFiles(dir) {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return htmlFiles(path);
        return name.endsWith('.html') ? [path] : [];
    });
}

for (const file of htmlFiles(root)) {
    const html = readFileSync(file, 'utf8');
    const links = [
        ...[...scripts].filter((path) => !html.includes(`"/${path}"`)).map((path) => `<link href="/${path}" rel="modulepreload">`),
        // As style sheets proper: SvelteKit adds none it finds in place, so the screen's
        // import does not wait for them again.
        ...[...styles].filter((path) => !html.includes(`"/${path}"`)).map((path) => `<link href="/${path}" rel="stylesheet">`)
    ];
    if (!html.includes('</head>')) throw new Error(`${file}: no head`);
    writeFileSync(file, html.replace('</head>', `${links.map((link) => `\t${link}\n`).join('')}</head>`));
}
console.log(`preloaded ${scripts.size} first screen script(s) and ${styles.size} style sheet(s)`);
