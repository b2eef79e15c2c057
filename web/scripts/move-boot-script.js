// The page runs under a security policy that allows no inline script. SvelteKit starts a
// page with one inline script, so the build moves it into a file of its own, loaded from
// the same place: every HTML file of the build gets the same treatment.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2] ?? 'build';

function htmlFiles(dir) {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return htmlFiles(path);
        return name.endsWith('.html') ? [path] : [];
    });
}

let moved = 0;
for (const file of htmlFiles(root)) {
    const html = readFileSync(file, 'utf8');
    const rewritten = html.replace(/<script>([\s\S]*?)<\/script>/g, (_, code) => {
        const name = `boot-${createHash('sha256').update(code).digest('hex').slice(0, 12)}.js`;
        // document.currentScript points at this external script, whose parent is the same
        // element the inline script sat in, so SvelteKit mounts where it always did.
        writeFileSync(join(root, '_app', 'immutable', name), code);
        moved++;
        return `<script src="/_app/immutable/${name}"></script>`;
    });
    if (/<script>/.test(rewritten)) throw new Error(`${file}: an inline script is left`);
    writeFileSync(file, rewritten);
}
if (moved === 0) throw new Error('no boot script found: the build layout has changed');
console.log(`moved ${moved} boot script(s) out of the HTML`);
