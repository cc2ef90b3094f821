// Style checks in the real engine: sizes the current window and reads what
// the engine computed for an element.
import { sleep, waitFor } from './harness.js';

// Sets the current window's page area to width × height (a window frame, if
// any, is added to the outer size) and waits until the page has that size.
export async function sizeWindow(app, width, height) {
  let [w, h] = await app.setWindowSize(width, height);
  if (w !== width || h !== height) [w, h] = await app.setWindowSize(2 * width - w, 2 * height - h);
  await waitFor(() => app.browser.execute((ww, hh) => innerWidth === ww && innerHeight === hh, width, height),
    { message: `a ${width}×${height} page` });
  // One frame, so media rules and layout follow the new size.
  await app.browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Computed style values and the laid-out box of the first element matching `selector`.
export function layoutOf(app, selector, properties = [], pseudo = null) {
  return app.browser.execute((s, props, p) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const style = getComputedStyle(el, p);
    const box = el.getBoundingClientRect();
    return {
      ...Object.fromEntries(props.map((name) => [name, style.getPropertyValue(name)])),
      width: box.width, height: box.height, top: box.top, left: box.left,
      // Resolved grid tracks: one number per column.
      columns: style.display.includes('grid')
        ? style.gridTemplateColumns.split(' ').filter((t) => t.endsWith('px')).map(parseFloat) : [],
    };
  }, selector, properties, pseudo);
}

// The rows the children of `selector` form: their distinct top positions.
export function childRows(app, selector, childSelector = ':scope > *') {
  return app.browser.execute((s, c) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const tops = [...el.querySelectorAll(c)].filter((child) => child.offsetParent !== null)
      .map((child) => Math.round(child.getBoundingClientRect().top));
    return [...new Set(tops)].length;
  }, selector, childSelector);
}

// The colour the engine painted at a point of an element (fx, fy: fractions of
// its width and height), read from a screenshot of the element: for parts that
// have no computed style of their own, such as a progress bar's fill.
export async function paintedColour(app, selector, fx, fy) {
  // In view and painted: a screenshot taken mid-frame comes back black.
  const point = await app.browser.execute((s, x, y) => new Promise((r) => {
    const el = document.querySelector(s);
    el.scrollIntoView({ block: 'center' });
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const box = el.getBoundingClientRect();
      const scale = window.devicePixelRatio || 1;
      r({ x: Math.floor((box.x + box.width * x) * scale), y: Math.floor((box.y + box.height * y) * scale) });
    }));
  }), selector, fx, fy);
  await sleep(300);
  // The point is read from a screenshot of the whole window: the engine's
  // element screenshot comes back black for a box at a fractional position.
  let colour;
  for (let attempt = 0; attempt < 5 && (colour === undefined || colour === 'rgb(0, 0, 0)'); attempt += 1) {
    if (attempt > 0) await sleep(300);
    colour = await pixelOf(app, await app.browser.takeScreenshot(), point.x, point.y);
  }
  return colour;
}

function pixelOf(app, png, px, py) {
  return app.browser.execute((data, x, y) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      resolve(`rgb(${r}, ${g}, ${b})`);
    };
    img.onerror = () => reject(new Error('unreadable screenshot'));
    img.src = `data:image/png;base64,${data}`;
  }), png, px, py);
}

// Whether the first element matching `selector` lies wholly inside the window.
export function insideWindow(app, selector) {
  return app.browser.execute((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const box = el.getBoundingClientRect();
    return box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
  }, selector);
}
