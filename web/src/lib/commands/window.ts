// The window built-ins the shell answers for the page's own window (label "main"). Setters
// send `value`. Sizes and positions travel as { type: "Logical" | "Physical", width, height }
// and { type, x, y }; answers are physical pixels. Window changes run on the core's main
// thread and answer null.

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
export type ResizeDirection =
    | 'North'
    | 'South'
    | 'East'
    | 'West'
    | 'NorthEast'
    | 'NorthWest'
    | 'SouthEast'
    | 'SouthWest';

type Labelled = { label: string };
type Setter<T> = { label: string; value: T };

export interface WindowCommands {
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
