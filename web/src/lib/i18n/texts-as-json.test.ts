// @vitest-environment node
import { parseAst } from 'rollup/parseAst';
import { describe, expect, it } from 'vitest';
import { textsAsJson } from '../../../scripts/texts-as-json';
import { EN } from './en';
import enSource from './en.ts?raw';

const parse = (code: string) => parseAst(code) as never;

// Runs a module's code (no imports) and returns what it exports.
function exportsOf(code: string): Record<string, unknown> {
    const body = code.replace(/export default /, 'exports.default = ').replace(/export const (\w+)/g, 'exports.$1 = exports.$1 = null; const $1');
    const exports: Record<string, unknown> = {};
    new Function('exports', `${body}\n;for (const name of Object.keys(exports)) if (name !== 'default') exports[name] = eval(name);`)(exports);
    return exports;
}

describe('textsAsJson', () => {
    it('emits maps of texts as JSON.parse of the same object, in the same order', () => {
        const cases = [
            `export const EN = { 'nav.home': "Home", "a b": 'it\\'s "quoted" \\u00e9', plain: \`x\` === 'x' ? 'y' : 'z' };`,
            `const DE = { 'nav.home': "Start", 'zeile': "eins\\nzwei", '10': 'ten' };\nexport default DE;`,
            `export default { 'x.y': "ü ← 🙂", 'x.y': "last wins" };`
        ];
        for (const code of cases) {
            const out = textsAsJson(code, parse);
            expect(exportsOf(out), code).toEqual(exportsOf(code));
            expect(JSON.stringify(exportsOf(out)), code).toBe(JSON.stringify(exportsOf(code)));
        }
        // The first case holds an expression: it is left as it stands; the others are emitted as JSON.
        expect(textsAsJson(cases[0], parse)).toBe(cases[0]);
        expect(textsAsJson(cases[1], parse)).toContain('JSON.parse(');
        expect(textsAsJson(cases[2], parse)).toContain('JSON.parse(');
    });

    it('leaves anything but literal texts as it stands', () => {
        for (const code of [
            `export const A = { [key]: 'x' };`,
            `export const A = { a: 'x', ...rest };`,
            `export const A = { a() { return 'x'; } };`,
            `export const A = { a: 1 };`,
            `export const A = { a: \`x\` };`,
            `export function f() { return { a: 'x' }; }`
        ])
            expect(textsAsJson(code, parse), code).toBe(code);
    });

    it('keeps English as the page holds it', async () => {
        const { transformWithEsbuild } = await import('vite');
        const { code } = await transformWithEsbuild(enSource, 'en.ts');
        const out = textsAsJson(code, parse);
        expect(out).toContain('JSON.parse(');
        expect(exportsOf(out.replace(/^import .*$/gm, '')).EN).toEqual(EN);
    });
});
