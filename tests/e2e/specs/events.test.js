// Events between windows through the host, and the shared web context.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, stopDriver, waitFor } from '../lib/harness.js';

let app;
before(async () => {
  app = await launchApp();
  await app.invoke('open_tool_window', { toolId: 'peer', title: 'Peer' });
  await app.switchTo('tool-peer');
  await app.recordEvents(['runtime-task-updated', 'direct-note']);
  await app.switchTo('main');
  await app.recordEvents(['runtime-task-updated']);
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('an event emitted by the main window reaches the tool window (and itself)', async () => {
  const payload = { record: { id: 'task_1', status: 'running' }, origin: 'main' };
  await app.browser.execute((p) => window.__QAVO_HOST__.emit('runtime-task-updated', p), payload);
  const mine = await app.waitForEvents((l) => l.length === 1, 'own event');
  assert.deepEqual(mine, [{ event: 'runtime-task-updated', payload }]);
  await app.switchTo('tool-peer');
  const theirs = await app.waitForEvents((l) => l.length === 1, 'peer event');
  assert.deepEqual(theirs, [{ event: 'runtime-task-updated', payload }]);
});

test('emitTo reaches only the target; unlisten stops delivery', async () => {
  await app.switchTo('main');
  await app.browser.execute(() => window.__QAVO_HOST__.emitTo('tool-peer', 'direct-note', 'hello'));
  await app.browser.execute(() => window.__QAVO_HOST__.emitTo('tool-peer', 'runtime-task-updated', 1));
  await app.switchTo('tool-peer');
  const events = await app.waitForEvents((l) => l.length === 3, 'targeted events');
  assert.deepEqual(events.slice(1), [
    { event: 'direct-note', payload: 'hello' },
    { event: 'runtime-task-updated', payload: 1 },
  ]);
  await app.switchTo('main');
  assert.equal((await app.recorded()).length, 1, 'main got nothing targeted at the peer');

  const count = await app.browser.execute(async () => {
    let n = 0;
    const stop = await window.__QAVO_HOST__.listen('ping', () => { n += 1; });
    await window.__QAVO_HOST__.emit('ping', null);
    await new Promise((r) => setTimeout(r, 200));
    await stop();
    await window.__QAVO_HOST__.emit('ping', null);
    await new Promise((r) => setTimeout(r, 200));
    return n;
  });
  assert.equal(count, 1);
});

test('bad event names are refused', async () => {
  const outcome = await app.browser.execute(() => window.__QAVO_HOST__.emit('bad name!', 1).then(
    () => 'accepted', (text) => String(text)));
  assert.match(outcome, /invalid event name/);
});

test('local storage and the broadcast channel are shared between windows', async () => {
  await app.switchTo('main');
  await app.browser.execute(() => {
    window.__channelMessages = [];
    const channel = new BroadcastChannel('qavo-runtime-sync');
    channel.onmessage = (m) => window.__channelMessages.push(m.data);
    window.__channel = channel;
    localStorage.setItem('shared-key', 'from-main');
  });
  await app.switchTo('tool-peer');
  // Another window's write reaches this one through the storage process, a moment later.
  const shared = await waitFor(async () => {
    const value = await app.browser.execute(() => localStorage.getItem('shared-key'));
    return value === 'from-main' ? value : null;
  }, { timeout: 5000, message: 'the shared local storage' }).catch(() => null);
  assert.equal(shared, 'from-main');
  await app.browser.execute(() => new BroadcastChannel('qavo-runtime-sync').postMessage({ hello: 'peer' }));
  await app.switchTo('main');
  const messages = await app.browser.execute(async () => {
    for (let i = 0; i < 50 && window.__channelMessages.length === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
    return window.__channelMessages;
  });
  assert.deepEqual(messages, [{ hello: 'peer' }]);
});
