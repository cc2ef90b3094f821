// The native GTK dialogs under the virtual display, driven from the keyboard
// (xdotool): wait for the dialog's window, type a path into the chooser's
// location field, and make sure no dialog is left open.
import { execFileSync } from 'node:child_process';
import { sleep, visibleWindows, waitFor } from './harness.js';

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

export const visibleWindowSet = () => new Set(visibleWindows());

// False when the window went away meanwhile (a dialog that was closing).
export function focusWindow(id) {
  try {
    xdotool('windowfocus', '--sync', id);
    return true;
  } catch {
    return false;
  }
}

export function windowName(id) {
  try {
    return xdotool('getwindowname', id);
  } catch {
    return '';  // gone meanwhile
  }
}

// A new visible window; a titled one (the choosers) is taken only once its
// title is there, since GTK may set it just after mapping the window.
export async function newWindow(before, message, except = [], { titled = true } = {}) {
  return waitFor(() => [...visibleWindowSet()].find((w) => !before.has(w) && !except.includes(w)
    && (!titled || windowName(w) !== '')), { message });
}

// The dialog's window once it has stayed up a moment (its view loaded) and
// has the focus: on a busy machine a window taken too early can be gone by
// then, and the dialog's lasting window is looked for again.
export async function newDialog(before, message) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const id = await newWindow(before, message);
    await sleep(1000);
    if (focusWindow(id)) return id;
  }
  throw new Error(`${message} closed again at once`);
}

// Settles with the command's outcome, or with null when it is still open.
export async function settled(pending, ms) {
  return Promise.race([pending, sleep(ms).then(() => null)]);
}

// Typing "/" opens the chooser's location field; its text is replaced by the
// whole path and Return accepts. Repeated while the dialog `id` stays open (a
// key lost while the field was appearing leaves an error message to dismiss);
// without an id, typed once.
export async function typePath(text, id) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    // Held like a person's key press: "/" shows the location field on the
    // next frame, and a release sent at once would reach it unrealized
    // (a GTK critical, fatal in these runs).
    xdotool('keydown', 'slash');
    await sleep(150);
    xdotool('keyup', 'slash');
    await sleep(600);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '20', text);
    await sleep(400);
    xdotool('key', 'Return');
    if (!id) {
      await sleep(1500);
      return;
    }
    // A busy machine can take seconds to close an accepted chooser.
    const closed = await waitFor(() => !visibleWindowSet().has(id), { timeout: 5000 })
      .then(() => true, () => false);
    if (closed) return;
    xdotool('key', 'Escape');  // an error message, or the location field
    await sleep(300);
    if (!focusWindow(id)) return;
  }
}

// Runs `open` (e.g. a click on a page button that opens a dialog), waits for
// the dialog's window, runs `drive(id, title)`, then waits for it to close.
// A dialog left open is cancelled, so a failed test never blocks the window.
export async function withNativeDialog(open, drive, message = 'a native dialog') {
  const before = visibleWindowSet();
  await open();
  const id = await newDialog(before, message);
  try {
    await drive(id, windowName(id));
    await waitFor(() => !visibleWindowSet().has(id), { timeout: 8000, message: `${message} to close` });
  } finally {
    for (let i = 0; i < 5; i += 1) {
      const left = [...visibleWindowSet()].filter((w) => !before.has(w));
      if (left.length === 0) break;
      if (focusWindow(left[left.length - 1])) xdotool('key', 'Escape');
      await sleep(300);
    }
  }
}

// In the save dialog: the suggested name is replaced by the whole path.
export async function savePath(path, id) {
  xdotool('key', 'ctrl+a');
  await typePath(path, id);
}
