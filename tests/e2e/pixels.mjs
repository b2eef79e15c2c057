// Reads what a page really drew: a screenshot of a small area, decoded by the browser itself in
// a blank page of its own (the application's page would refuse a data address for a picture).
export async function screenPixels(page, clip) {
    const png = await page.screenshot({ clip });
    const blank = await page.context().newPage();
    try {
        const { width, height, data } = await blank.evaluate(async (base64) => {
            const image = new Image();
            image.src = `data:image/png;base64,${base64}`;
            await image.decode();
            const canvas = document.createElement('canvas');
            canvas.width = image.width;
            canvas.height = image.height;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const pixels = context.getImageData(0, 0, image.width, image.height);
            return { width: pixels.width, height: pixels.height, data: [...pixels.data] };
        }, png.toString('base64'));
        // The screenshot may be scaled by the device's pixel ratio: points are in page pixels.
        const scale = width / clip.width;
        return {
            at(x, y) {
                const px = Math.min(width - 1, Math.max(0, Math.round((x - clip.x) * scale)));
                const py = Math.min(height - 1, Math.max(0, Math.round((y - clip.y) * scale)));
                const i = (py * width + px) * 4;
                return [data[i], data[i + 1], data[i + 2]];
            }
        };
    } finally {
        await blank.close();
    }
}

// The largest difference of one channel between two colours.
export const colourDistance = (a, b) => Math.max(...a.map((value, i) => Math.abs(value - b[i])));
