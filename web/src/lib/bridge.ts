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
// Window built-ins (`plugin:window|...`) send `label` ("main") and, for setters, `value`.
// Sizes and positions travel as { type: "Logical" | "Physical", width, height } and
// { type, x, y }; answers are physical pixels: { width, height }, { x, y }; a monitor is
// { name, scaleFactor, position, size, workArea: { position, size } }.
// The shell may push the window's own events through the same event function:
// "window://resized" with the new inner size ({ width, height }, physical pixels).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface PhysicalSize {
    width: number;
    height: number;
}
export interface PhysicalPosition {
    x: number;
    y: number;
}
export interface SizeValue {
    type: 'Logical' | 'Physical';
    width: number;
    height: number;
}
export interface PositionValue {
    type: 'Logical' | 'Physical';
    x: number;
    y: number;
}
export interface Monitor {
    name: string | null;
    scaleFactor: number;
    position: PhysicalPosition;
    size: PhysicalSize;
    workArea: { position: PhysicalPosition; size: PhysicalSize };
}
export interface CrashReportInfo {
    file: string;
    time: number;
    summary: string;
}
export interface FileFilter {
    name: string;
    extensions: string[];
}
// The Now Playing state the page reports.
export interface MediaState {
    active: boolean;
    playing: boolean;
    title: string;
    subtitle: string;
    duration: number;
    live: boolean;
    video: boolean;
    tick: number;
    position: number;
}

type Labelled = { label: string };
type Setter<T> = { label: string; value: T };

// Every command the page may call: its arguments (undefined: none) and its answer.
// Areas add their commands here as they are built.
export interface Commands {
    settings_get: { args: { key: string }; answer: Json };
    settings_set: { args: { key: string; value: Json | object }; answer: null };
    diag_crashes: { args: { lastSeen: number }; answer: CrashReportInfo[] };
    diag_open_logs: { args: undefined; answer: null };
    open_external: { args: { url: string }; answer: null };
    media_session: { args: { state: MediaState }; answer: null };
    window_set_aspect: { args: { ratio: number | null }; answer: null };
    window_overlay_title_bar: { args: undefined; answer: null };
    window_traffic_lights: { args: { visible: boolean }; answer: null };
    sync_devices_pull: { args: undefined; answer: Json };
    sync_devices_foreground: { args: { foreground: boolean }; answer: Json };
    player_info: { args: undefined; answer: Json };

    'plugin:app|version': { args: undefined; answer: string };
    'plugin:path|join': { args: { paths: string[] }; answer: string };
    'plugin:dialog|open': {
        args: { options: { multiple?: boolean; directory?: boolean; filters?: FileFilter[]; title?: string } };
        answer: string | null;
    };
    'plugin:window|start_dragging': { args: Labelled; answer: null };
    'plugin:window|start_resize_dragging': { args: Setter<ResizeDirection>; answer: null };
    'plugin:window|toggle_maximize': { args: Labelled; answer: null };
    'plugin:window|maximize': { args: Labelled; answer: null };
    'plugin:window|unmaximize': { args: Labelled; answer: null };
    'plugin:window|hide': { args: Labelled; answer: null };
    'plugin:window|is_maximized': { args: Labelled; answer: boolean };
    'plugin:window|is_minimized': { args: Labelled; answer: boolean };
    'plugin:window|is_fullscreen': { args: Labelled; answer: boolean };
    'plugin:window|set_fullscreen': { args: Setter<boolean>; answer: null };
    'plugin:window|set_always_on_top': { args: Setter<boolean>; answer: null };
    'plugin:window|set_theme': { args: Setter<'light' | 'dark'>; answer: null };
    'plugin:window|set_decorations': { args: Setter<boolean>; answer: null };
    'plugin:window|set_min_size': { args: Setter<SizeValue | null>; answer: null };
    'plugin:window|set_size': { args: Setter<SizeValue>; answer: null };
    'plugin:window|set_position': { args: Setter<PositionValue>; answer: null };
    'plugin:window|inner_size': { args: Labelled; answer: PhysicalSize };
    'plugin:window|outer_size': { args: Labelled; answer: PhysicalSize };
    'plugin:window|outer_position': { args: Labelled; answer: PhysicalPosition };
    'plugin:window|scale_factor': { args: Labelled; answer: number };
    'plugin:window|current_monitor': { args: Labelled; answer: Monitor | null };
    'plugin:window|available_monitors': { args: Labelled; answer: Monitor[] };
}

// Every event the page follows, with its payload.
export interface Events {
    'menu://settings': null;
    'media://command': Json;
    'window://resized': PhysicalSize;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;
type ArgsOf<K extends CommandName> = Commands[K]['args'] extends undefined ? [] : [Commands[K]['args']];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];

export type ResizeDirection =
    | 'North'
    | 'South'
    | 'East'
    | 'West'
    | 'NorthEast'
    | 'NorthWest'
    | 'SouthEast'
    | 'SouthWest';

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

function followOverHttp(name: string) {
    if (!eventSource) eventSource = new EventSource('/events');
    eventSource.addEventListener(name, (event) => deliver(name, parseJson((event as MessageEvent).data)));
}

// True inside the application's own window; false under `vexa-dev serve`, where the page
// also offers its development hooks.
export function hasAppWindow(): boolean {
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
    return () => {
        handlers.get(name)?.delete(own);
    };
}

// The text to show for a rejection: an error record's `message`, else the value as text.
export function errorText(error: unknown): string {
    if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
    return String(error);
}
