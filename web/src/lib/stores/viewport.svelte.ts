// The window's inner size and the root font size, read again on resize and whenever the
// root's style or theme changes (the UI size changes the root font size).
class Viewport {
    rem = $state(16);
    width = $state(0);
    height = $state(0);
    compact = $derived(this.width < 1100);
    #started = false;

    // A size of n design pixels in CSS pixels at the current root font size.
    px(n: number): number {
        return Math.round(n * this.rem) / 16;
    }

    #read = () => {
        this.width = window.innerWidth;
        this.height = window.innerHeight;
        const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
        if (Math.abs(rem - this.rem) > 0.01) this.rem = rem;
    };

    start(isMac: boolean) {
        if (this.#started) return;
        this.#started = true;
        if (isMac) document.documentElement.classList.add('mac');
        this.#read();
        window.addEventListener('resize', this.#read);
        new MutationObserver(this.#read).observe(document.documentElement, {
            attributes: true,
            attributeFilter: ['style', 'data-theme']
        });
    }
}

export const viewport = new Viewport();
