// Synchronous commands run one at a time: a call made while a file dialog
// (a nested main loop) is open is answered only after the dialog's command.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, nativeWindowsTitled, sleep, stopDriver, waitFor } from '../lib/harness.js';

let app;
before(async () => { app = await launchApp(); });
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// While the dialog is open the application shows two windows with its name:
// the main window and the dialog, which takes the application's name.
const visibleAppWindows = () => nativeWindowsTitled('QAVO verar');

test('a call made while a file dialog is open waits for it, then runs in order', async () => {
  await app.browser.execute(() => {
    window.__order = [];
    const host = window.__QAVO_HOST__;
    host.invoke('select_local_file').then((v) => window.__order.push(['dialog', v]));
    host.invoke('list_open_tool_windows').then((v) => window.__order.push(['list', v]));
    host.invoke('close_tool_windows').then((v) => window.__order.push(['close', v]));
  });
  await waitFor(() => visibleAppWindows().length >= 2, { message: 'the file dialog' });
  await sleep(500);
  assert.deepEqual(await app.browser.execute(() => window.__order), [], 'nothing ran while the dialog is open');

  xdotool('key', 'Escape');  // the modal dialog has the focus
  const order = await waitFor(async () => {
    const o = await app.browser.execute(() => window.__order);
    return o.length === 3 ? o : null;
  }, { message: 'all three replies' });
  assert.deepEqual(order, [['dialog', null], ['list', []], ['close', true]]);
});
