// Whether a modal dialog is open (Add playlist, a confirmation, the loading panel): while one
// is, the keys are its own, and nothing behind it acts on them, the players' keys above all.
export function modalOpen(): boolean {
    return document.querySelector('[aria-modal="true"]') !== null;
}

// The desktop's playback keys (play, pause, next, stop) are no typing: they reach the player
// whatever is open, as its media controls do.
export function isMediaKey(key: string): boolean {
    return key.startsWith('Media');
}
