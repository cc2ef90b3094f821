// The command channel belongs to the pages of the page scheme: a window's
// main frame never stays on any other document, and frames that are not of
// the page scheme get no script interface.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, stopDriver, waitFor } from '../lib/harness.js';

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('a window that leaves its pages comes back to its own page', async () => {
  const mainHandle = (await app.windows()).main;
  await app.invoke('open_tool_window', { toolId: 'stray', title: 'Stray' });
  await app.switchTo('tool-stray');
  const own = await app.browser.getUrl();
  await app.browser.execute(() => { window.__before = true; setTimeout(() => { location.href = 'about:blank'; }, 0); });
  // A fresh document of the window's own page, with the script interface.
  await waitFor(async () => {
    const state = await app.browser.execute(() => ({
      url: location.href, fresh: window.__before === undefined, host: typeof window.__QAVO_HOST__,
    })).catch(() => null);
    return state && state.url === own && state.fresh && state.host === 'object';
  }, { message: 'the tool page again' });
  const listed = await app.invoke('list_open_tool_windows');
  assert.deepEqual(listed.map((w) => w.label), ['tool-stray']);

  await app.browser.switchToWindow(mainHandle);
  assert.equal(await app.invoke('close_tool_windows'), true);
  await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: 'stray window closed' });
});

test('a frame inside a page gets no script interface', async () => {
  const outcome = await app.browser.execute(() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>parent.postMessage({ frameHost: typeof window.__QAVO_HOST__ }, "*");</script>';
    window.addEventListener('message', (e) => {
      if (e.source !== frame.contentWindow) return;
      frame.remove();
      resolve({ url: location.href, frameHost: e.data.frameHost, pageHost: typeof window.__QAVO_HOST__ });
    });
    document.body.appendChild(frame);
  }));
  assert.deepEqual(outcome, { url: outcome.url, frameHost: 'undefined', pageHost: 'object' });
  assert.match(outcome.url, /^qavo:\/\/localhost\//, 'the window stays on its page');
});
