// The command channel answers only pages of the page scheme: a window that
// has left it (about:blank is the one other address it may show) is refused,
// the event operations with the access list's own text.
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

test('a page outside the page scheme cannot reach the host', async () => {
  const mainHandle = (await app.windows()).main;
  await app.invoke('open_tool_window', { toolId: 'stray', title: 'Stray' });
  await app.switchTo('tool-stray');
  await app.browser.execute(() => setTimeout(() => { location.href = 'about:blank'; }, 0));
  await waitFor(async () => (await app.browser.getUrl()) === 'about:blank', { message: 'about:blank' });

  const outcome = await app.browser.execute(() => {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qavo;
    if (!channel) return { channel: false };
    const send = (message) => channel.postMessage(message).then((text) => text, (e) => `threw ${e}`);
    return Promise.all([
      send('J"list_open_tool_windows"\n{}'),
      send('J"plugin:event|emit"\n{"event":"x","payload":null}'),
    ]).then((replies) => ({ channel: true, replies, host: typeof window.__QAVO_HOST__ }));
  });
  // The engine keeps the message handler in every page of the view.
  assert.ok(outcome.channel, 'the raw channel is reachable from about:blank');
  assert.deepEqual(outcome.replies, [
    '0"Command list_open_tool_windows not allowed from this page"',
    '0"Command plugin:event|emit not allowed by ACL"',
  ]);
  assert.equal(outcome.host, 'undefined', 'no script interface outside the page scheme');

  await app.browser.switchToWindow(mainHandle);
  assert.equal(await app.invoke('close_tool_windows'), true);
  await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: 'stray window closed' });
});
