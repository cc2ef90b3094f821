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

// The RGBA bytes of a w × h box of a screenshot (base64 PNG), decoded by the engine.
function screenshotPixels(app, png, x, y, w, h) {
  return app.browser.execute((data, bx, by, bw, bh) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      resolve([...ctx.getImageData(bx, by, bw, bh).data]);
    };
    img.onerror = () => reject(new Error('unreadable screenshot'));
    img.src = `data:image/png;base64,${data}`;
  }), png, x, y, w, h);
}

async function pixelOf(app, png, px, py) {
  const [r, g, b] = await screenshotPixels(app, png, px, py, 1, 1);
  return `rgb(${r}, ${g}, ${b})`;
}

const pointAt = (app, x, y) => app.browser.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
  actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' }] }]);

// Where an overlay scrollbar begins, at height y, in a scrolling area whose
// right inner edge is `edge`. The engine draws it over the area's last pixels,
// wider once the pointer is on it, and reports no width for it: the leftmost
// column (up to 40 px in) that changes when the pointer moves onto it.
export async function paintedScrollbarLeft(app, edge, y) {
  const right = Math.floor(edge);
  const row = Math.round(y);
  await pointAt(app, 5, 5);
  await sleep(1000);
  const calm = await app.browser.takeScreenshot();
  await pointAt(app, right - 3, row);
  await sleep(1000);
  const hovered = await app.browser.takeScreenshot();
  await pointAt(app, 5, 5);
  await app.browser.releaseActions();
  const [p, q] = await Promise.all([calm, hovered].map((png) => screenshotPixels(app, png, right - 40, row, 40, 1)));
  let left = right;
  for (let i = 39; i >= 0; i -= 1) {
    const k = 4 * i;
    if (Math.abs(p[k] - q[k]) + Math.abs(p[k + 1] - q[k + 1]) + Math.abs(p[k + 2] - q[k + 2]) > 24) left = right - 40 + i;
  }
  return left;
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
