// The page's only door to the core: `invoke` calls a command by name, `listen` follows an
// event. No other module knows how a call travels. Two transports exist:
//
// In the application window (WebKitGTK; `window.webkit.messageHandlers.ipc` exists):
//   page → core  window.webkit.messageHandlers.ipc.postMessage({ id, cmd, args })
//                  id: a positive integer, unique per page load; cmd: the command name
//                  ("settings_get", "plugin:window|start_dragging"); args: a JSON object.
//   core → page  window.__vexa_ipc_answer(id, ok, value)
//                  exactly once per call; value is the answer (ok true) or the rejection
//                  (ok false: a string or an error record with a "message" member), written
//                  into the script as a JSON literal, so the page receives the value itself.
//   core → page  window.__vexa_event(name, payload)
//                  one call per event; payload is the event's value, likewise.
//
// Over HTTP (`vexa-dev serve`, headless Chromium in tests and development):
//   POST /ipc/<encodeURIComponent(name)> with the JSON arguments as the body;
//     200 → the answer's JSON, 400 → the rejection's JSON, anything else → rejected with
//     a text naming the status.
//   GET /events: Server-Sent Events, one per core event: `event: NAME`, `data: JSON`.
//   Window built-ins go the same way; the tool answers them as a window-less stand-in.
//
// The commands, their arguments and answers are listed per area in lib/commands/. The
// shell may push the window's own events through the same event function:
// "window://resized" with the new inner size ({ width, height }, physical pixels).
import type { Commands } from '$lib/commands';
import type { Json } from '$lib/commands/json';
import type { SyncProgress } from '$lib/commands/library';
import type { ItemMeta } from '$lib/commands/meta';
import type { PlayerEventPayload } from '$lib/commands/player';
import type { PhysicalSize } from '$lib/commands/window';

// Every event the page follows, with its payload.
export interface Events {
    'menu://settings': null;
    'sync://state': SyncProgress;
    'epg://state': { status: string; [other: string]: Json | undefined };
    'sync-devices://settings': Json;
    'sync-devices://prefs': Json;
    'sync-devices://applied': Json;
    'media://command': Json;
    'window://resized': PhysicalSize;
    'player://event': PlayerEventPayload;
    'meta://items': { items: ItemMeta[]; pending: number };
    'recordings://changed': null;
    'update://progress': { stage: string; received: number; total: number | null };
    'account://refreshed': null;
    'downloads://changed': null;
}

export type { Commands, Json };
export type CommandName = keyof Commands;
export type EventName = keyof Events;
type ArgsOf<K extends CommandName> = Commands[K]['args'] extends undefined ? [] : [Commands[K]['args']];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type AnyHandler = (payload: unknown) => void;

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<AnyHandler>>();
let lastId = 0;
let eventSource: EventSource | null = null;

function inWindow(): boolean {
    return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.ipc;
}

function parseJson(text: string): unknown {
    try {
        return JSON.parse(text);
    } catch {
        return text;
    }
}

function deliver(name: string, payload: unknown) {
    for (const handler of [...(handlers.get(name) ?? [])]) {
        try {
            handler(payload);
        } catch (error) {
            // One failing listener must not keep the event from the others.
            console.error(`listener of ${name} failed`, error);
        }
    }
}

function installWindowFunctions() {
    if (typeof window === 'undefined' || window.__vexa_ipc_answer) return;
    window.__vexa_ipc_answer = (id, ok, value) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value);
        else call.reject(value);
    };
    window.__vexa_event = (name, payload) => deliver(name, payload);
}

function invokeInWindow(cmd: string, args: object): Promise<unknown> {
    installWindowFunctions();
    const id = ++lastId;
    return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
            window.webkit!.messageHandlers!.ipc!.postMessage({ id, cmd, args });
        } catch (error) {
            pending.delete(id);
            reject(error instanceof Error ? error.message : String(error));
        }
    });
}

async function invokeOverHttp(cmd: string, args: object): Promise<unknown> {
    const response = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args)
    });
    const text = await response.text();
    if (response.status === 200) return parseJson(text);
    if (response.status === 400) throw parseJson(text);
    throw `${cmd}: HTTP ${response.status}`;
}

// Settles once the event stream is open (or has failed): the server sends events only to
// streams already open, and a `listen` that settled before would miss what a call made right
// after it starts (a short load's whole progress).
let eventStreamOpen: Promise<void> = Promise.resolve();

function followOverHttp(name: string) {
    if (!eventSource) {
        const source = new EventSource('/events');
        eventSource = source;
        eventStreamOpen = new Promise<void>((resolve) => {
            source.addEventListener('open', () => resolve(), { once: true });
            source.addEventListener('error', () => resolve(), { once: true });
        });
    }
    eventSource.addEventListener(name, (event) => deliver(name, parseJson((event as MessageEvent).data)));
}

// True inside the application's own window; false under `vexa-dev serve`, where the page
// also offers its development hooks.
export function hasAppWindow(): boolean {
    return inWindow();
}

// True where calls reach the core in the order they are made: the window's one message
// channel. Over HTTP each call is a request of its own, and requests may overtake each other.
export function keepsCallOrder(): boolean {
    return inWindow();
}

// Calls a command; resolves with its answer, rejects with the core's rejection value.
export function invoke<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<AnswerOf<K>> {
    const body = (args[0] ?? {}) as object;
    const call = inWindow() ? invokeInWindow(name, body) : invokeOverHttp(name, body);
    return call as Promise<AnswerOf<K>>;
}

// Follows an event; resolves to the function that ends the subscription.
export async function listen<E extends EventName>(name: E, handler: (payload: Events[E]) => void): Promise<() => void> {
    let set = handlers.get(name);
    if (!set) {
        set = new Set();
        handlers.set(name, set);
        if (inWindow()) installWindowFunctions();
        else followOverHttp(name);
    }
    const own = handler as AnyHandler;
    set.add(own);
    if (!inWindow()) await eventStreamOpen;
    return () => {
        handlers.get(name)?.delete(own);
    };
}

// The text to show for a rejection: an error record's `message`, else the value as text.
export function errorText(error: unknown): string {
    if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
    return String(error);
}
