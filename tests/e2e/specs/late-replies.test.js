// Slow provider answers: a reply that comes long after its call (the engine
// has let its idle script context go meanwhile) reaches the page that asked,
// or nobody when that page was reloaded or its window closed, and the
// application lives on. Calls that hang on a silent provider hold up no
// window work.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, sleep, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const KEY = 'sk-late-key';
// The engine drops a script context idle for about ten seconds; the late
// answers come after that.
const IDLE_MS = 12000;

let app;
let fake;
before(async () => {
  fake = await startFakeProvider({ key: KEY });
  app = await launchApp();
  assert.equal(await app.invoke('save_provider_key', { keyRef: 'provider:late', apiKey: KEY }), true);
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0', 'the application ended normally');
  fake?.stop();
  stopDriver();
});

// Holds the next `count` answers of `path` until released.
const holdAnswers = (path, count) => fake.script([{ method: 'GET', path, times: count, hold: path, json: { late: path } }]);

const requestsTo = async (path) => (await fake.requests()).filter((r) => r.path === path).length;

// Makes `count` provider calls from the current window's page without waiting
// for them; their outcomes collect in window.__late[path].
function callLate(path, count) {
  return app.browser.execute((url, n, key) => {
    window.__late = window.__late || {};
    const outcomes = (window.__late[key] = []);
    for (let i = 0; i < n; i += 1) {
      window.__QAVO_HOST__.invoke('provider_request', { keyRef: 'provider:late', url, method: 'GET' })
        .then((reply) => outcomes.push(reply.status), (error) => outcomes.push(String(error)));
    }
    return true;
  }, `${fake.origin}${path}`, count, path);
}

const outcomesOf = (path) => app.browser.execute((key) => (window.__late && window.__late[key]) || null, path);

// Calls made, every one of them waiting at the provider, then left idle.
async function lateCalls(path, count) {
  await holdAnswers(path, count);
  await callLate(path, count);
  await waitFor(async () => (await requestsTo(path)) === count, { message: `${count} calls at the provider` });
  await sleep(IDLE_MS);
}

test('late replies reach the page that asked, or nobody once it has gone', async () => {
  const CALLS = 8;
  // Twice through: answered, page reloaded, tool window closed.
  for (const round of [1, 2]) {
    const answered = `/late/${round}/answered`;
    await lateCalls(answered, CALLS);
    await fake.release(answered);
    const outcomes = await waitFor(async () => {
      const got = await outcomesOf(answered);
      return got && got.length === CALLS ? got : null;
    }, { message: 'the late answers in the page' });
    assert.deepEqual(outcomes, Array(CALLS).fill(200));

    const reloaded = `/late/${round}/reloaded`;
    await lateCalls(reloaded, CALLS);
    await app.browser.execute(() => setTimeout(() => location.reload(), 0));
    await waitFor(async () => (await app.browser.execute(() => !window.__late).catch(() => false)),
      { message: 'the reloaded page' });
    await app.waitForHost();
    await fake.release(reloaded);

    const closed = `/late/${round}/closed`;
    await app.invoke('open_tool_window', { toolId: 'late-echo', title: '迟到回复' });
    await app.switchTo('tool-late-echo');
    await lateCalls(closed, CALLS);
    await app.closeToolWindow();
    await waitFor(async () => (await app.invoke('list_open_tool_windows')).length === 0, { message: 'the tool window to go' });
    await fake.release(closed);
  }
  // The last late replies have come and gone.
  await sleep(2000);
  assert.equal(app.exitStatus(), null, 'the application is still running');
  assert.equal((await app.invoke('provider_request', { keyRef: 'provider:late', url: `${fake.base}/models`, method: 'GET' })).status, 200);
});

test('a tool window opens while provider calls hang, before any of them is answered', async () => {
  // More than the provider calls that may run at once: some of them queue.
  const CALLS = 70;
  const path = '/starve';
  await holdAnswers(path, CALLS);
  await callLate(path, CALLS);
  await waitFor(async () => (await requestsTo(path)) >= 64, { timeout: 60000, message: 'the provider calls to hang' });

  await app.browser.execute(() => {
    window.__opened = null;
    window.__QAVO_HOST__.invoke('open_tool_window', { toolId: 'starved', title: '不等待' })
      .then((v) => { window.__opened = v; }, (e) => { window.__opened = String(e); });
  });
  // The limit only stops a hung test: the window must open while every
  // provider call is still held.
  assert.equal(await waitFor(() => app.browser.execute(() => window.__opened), { timeout: 60000, message: 'the tool window' }), true);
  assert.deepEqual(await outcomesOf(path), [], 'no provider call was answered yet');

  await fake.release(path);
  const outcomes = await waitFor(async () => {
    const got = await outcomesOf(path);
    return got && got.length === CALLS ? got : null;
  }, { timeout: 60000, message: 'every provider call answered' });
  assert.deepEqual(outcomes, Array(CALLS).fill(200));
  assert.equal(await app.invoke('close_tool_windows'), true);
});
