// Build step for the translation modules: each map of texts (an object of string keys and
// string texts) is emitted as JSON.parse of one string. A large object literal is costly to
// compile and run the first time, and English is on the page's start path: JSON.parse builds
// the same object in a fraction of that time. The modules' source stays plain TypeScript.
import type { Node, ObjectExpression, Program } from 'estree';
import type { Plugin } from 'vite';

const TEXT_MODULE = /\/src\/lib\/i18n\/(en|lang\/\w+)\.ts$/;

type Located<T> = T & { start: number; end: number };

// The object's texts as a plain object, or null when anything in it is not a literal text.
function literalTexts(candidate: unknown): Record<string, string> | null {
    const node = candidate as Node | null | undefined;
    if (node?.type !== 'ObjectExpression') return null;
    const texts: Record<string, string> = {};
    for (const property of (node as ObjectExpression).properties) {
        if (property.type !== 'Property' || property.kind !== 'init' || property.computed || property.method)
            return null;
        const key = property.key;
        const name =
            key.type === 'Identifier' ? key.name : key.type === 'Literal' && typeof key.value === 'string' ? key.value : null;
        if (name === null || property.value.type !== 'Literal' || typeof property.value.value !== 'string') return null;
        texts[name] = property.value.value;
    }
    return texts;
}

// `code` with every top-level `const NAME = { ... }` (exported or not) and `export default
// { ... }` of texts replaced; `parse` gives the program's tree with start and end offsets.
export function textsAsJson(code: string, parse: (code: string) => Program): string {
    const replacements: { start: number; end: number; texts: Record<string, string> }[] = [];
    for (const statement of parse(code).body) {
        const declaration = statement.type === 'ExportNamedDeclaration' ? statement.declaration : statement;
        const objects: unknown[] =
            declaration?.type === 'VariableDeclaration'
                ? declaration.declarations.map((declarator) => declarator.init)
                : statement.type === 'ExportDefaultDeclaration'
                  ? [statement.declaration]
                  : [];
        for (const object of objects) {
            const texts = literalTexts(object);
            if (texts) {
                const { start, end } = object as Located<Node>;
                replacements.push({ start, end, texts });
            }
        }
    }
    let out = code;
    for (const { start, end, texts } of replacements.reverse())
        out = `${out.slice(0, start)}JSON.parse(${JSON.stringify(JSON.stringify(texts))})${out.slice(end)}`;
    return out;
}

export function textsAsJsonPlugin(): Plugin {
    return {
        name: 'texts-as-json',
        enforce: 'post',
        transform(code, id) {
            if (!TEXT_MODULE.test(id.split('?')[0])) return null;
            const out = textsAsJson(code, (source) => this.parse(source) as Program);
            return out === code ? null : { code: out, map: null };
        }
    };
}
