// For the stores' tests: a core that answers each command with a handler the test gives, on
// a mocked `invoke` of '$lib/bridge' (the test mocks the module; this fills the mock in).
// Saving the settings always succeeds; any other command without a handler is refused.
import { vi } from 'vitest';
import { invoke } from '$lib/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;
export type Call = { name: string; args: Record<string, unknown> };

// Answers by handler; answers every call made, in order, with its arguments.
export function scriptedCore(handlers: Record<string, Handler>): Call[] {
    const calls: Call[] = [];
    vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (name === 'settings_set') return null;
        const handler = handlers[name];
        if (!handler) throw `no handler for ${name}`;
        return handler(args);
    }) as never);
    return calls;
}
