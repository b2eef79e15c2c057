import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
    delete window.webkit;
    delete window.__vexa_ipc_answer;
    delete window.__vexa_event;
    vi.unstubAllGlobals();
    vi.resetModules();
});

describe('in the application window', () => {
    it('posts calls and settles them by id', async () => {
        const posted: { id: number; cmd: string; args: unknown }[] = [];
        window.webkit = { messageHandlers: { ipc: { postMessage: (m) => posted.push(m as never) } } };
        const { invoke } = await import('./bridge');

        const first = invoke('settings_get', { key: 'app' });
        const second = invoke('player_info');
        expect(posted.map((m) => m.cmd)).toEqual(['settings_get', 'player_info']);
        expect(posted[0].args).toEqual({ key: 'app' });
        expect(posted[1].args).toEqual({});

        window.__vexa_ipc_answer!(posted[1].id, false, 'could not open /logs');
        window.__vexa_ipc_answer!(posted[0].id, true, { theme: 'oled' });
        window.__vexa_ipc_answer!(posted[0].id, true, null); // a second answer is ignored
        await expect(first).resolves.toEqual({ theme: 'oled' });
        await expect(second).rejects.toBe('could not open /logs');
        // A text that looks like JSON stays a text.
        const version = invoke('plugin:app|version');
        window.__vexa_ipc_answer!(posted[2].id, true, '123');
        await expect(version).resolves.toBe('123');
    });

    it('rejects when the message cannot be posted', async () => {
        window.webkit = {
            messageHandlers: {
                ipc: {
                    postMessage: () => {
                        throw new Error('handler gone');
                    }
                }
            }
        };
        const { invoke } = await import('./bridge');
        await expect(invoke('plugin:app|version')).rejects.toBe('handler gone');
    });

    it('delivers pushed events to every listener until it stops listening', async () => {
        window.webkit = { messageHandlers: { ipc: { postMessage: () => {} } } };
        const { listen } = await import('./bridge');
        const a = vi.fn();
        const b = vi.fn(() => {
            throw new Error('listener fault');
        });
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const stopA = await listen('media://command', a);
        await listen('media://command', b);
        window.__vexa_event!('media://command', { command: 'play' });
        stopA();
        window.__vexa_event!('media://command', { command: 'pause' });
        expect(a.mock.calls).toEqual([[{ command: 'play' }]]);
        expect(b).toHaveBeenCalledTimes(2);
    });
});

describe('over HTTP', () => {
    it('posts to /ipc/NAME and reads 200 and 400 answers', async () => {
        const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
            if (url.endsWith('settings_set')) return new Response('{"message":"disk full","code":"io"}', { status: 400 });
            if (url.endsWith('boom')) return new Response('', { status: 500 });
            return new Response(JSON.stringify({ url, body: init.body }), { status: 200 });
        });
        vi.stubGlobal('fetch', fetchMock);
        const { invoke, errorText } = await import('./bridge');

        await expect(invoke('plugin:window|is_fullscreen', { label: 'main' })).resolves.toEqual({
            url: '/ipc/plugin%3Awindow%7Cis_fullscreen',
            body: '{"label":"main"}'
        });
        const rejection = await invoke('settings_set', { key: 'app', value: {} }).catch((e) => e);
        expect(errorText(rejection)).toBe('disk full');
        await expect(invoke('boom' as never)).rejects.toBe('boom: HTTP 500');
    });

    it('follows events from one stream', async () => {
        const sources: { url: string; listeners: Map<string, (e: MessageEvent) => void> }[] = [];
        vi.stubGlobal(
            'EventSource',
            class {
                listeners = new Map<string, (e: MessageEvent) => void>();
                constructor(public url: string) {
                    sources.push(this);
                }
                addEventListener(name: string, fn: (e: MessageEvent) => void) {
                    this.listeners.set(name, fn);
                }
            }
        );
        const { listen } = await import('./bridge');
        const seen = vi.fn();
        // A subscription is in place once the stream is open: events sent before would be lost.
        let settled = false;
        const first = listen('menu://settings', seen).then(() => (settled = true));
        await new Promise((resolve) => setTimeout(resolve, 0));
        expect(settled).toBe(false);
        sources[0].listeners.get('open')!(new MessageEvent('open'));
        await first;
        await listen('window://resized', seen);
        expect(sources.map((s) => s.url)).toEqual(['/events']);
        sources[0].listeners.get('window://resized')!(new MessageEvent('window://resized', { data: '{"width":800,"height":600}' }));
        expect(seen).toHaveBeenCalledWith({ width: 800, height: 600 });
    });
});

describe('errorText', () => {
    it('takes a record message, else the value as text', async () => {
        const { errorText } = await import('./bridge');
        expect(errorText({ message: 'no key', code: 'auth' })).toBe('no key');
        expect(errorText('sqlite: locked')).toBe('sqlite: locked');
        expect(errorText(null)).toBe('null');
    });
});
