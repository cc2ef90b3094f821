// Slow provider answers: a reply that comes long after its call (long
// enough for the engine to tear down a script context left idle) reaches the
// page that asked, or nobody when that page was reloaded or its window
// closed, and the application lives on. Calls that hang on a silent provider hold up no
// window work.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, sleep, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const KEY = 'sk-late-key';
// The engine tears down its script context once it has been idle ten
// seconds; each late answer comes after that.
const IDLE_MS = 11000;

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

// Holds the next `count` answers of `path` until released; then each is an
// answer, or (`close`) the connection closed without one.
const holdAnswers = (path, count, { close = false } = {}) => fake.script([close
  ? { method: 'GET', path, times: count, hold: path, action: 'raw', raw: '' }
  : { method: 'GET', path, times: count, hold: path, json: { late: path } }]);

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

// Calls made, every one of them waiting at the provider while the page is
// looked at now and then (as a driver, or a user, does) and makes no other
// call.
async function lateCalls(path, count, options) {
  await holdAnswers(path, count, options);
  await callLate(path, count);
  await waitFor(async () => (await requestsTo(path)) === count, { message: `${count} calls at the provider` });
  for (const until = Date.now() + IDLE_MS; Date.now() < until;) {
    await app.browser.execute(() => document.readyState);
    await sleep(1000);
  }
}

test('late replies, one after another, reach the page that asked or nobody once it has gone', async () => {
  // Every fourth answer comes after a reload of the page that asked, and
  // every fourth after its tool window was closed; the others reach it.
  const ROUNDS = 24;
  for (let round = 1; round <= ROUNDS; round += 1) {
    const path = `/late/${round}`;
    if (round % 4 === 2) {
      await lateCalls(path, 1);
      await app.browser.execute(() => setTimeout(() => location.reload(), 0));
      await waitFor(async () => (await app.browser.execute(() => !window.__late).catch(() => false)),
        { message: 'the reloaded page' });
      await app.waitForHost();
      await fake.release(path);
    } else if (round % 4 === 0) {
      await app.invoke('open_tool_window', { toolId: 'late-echo', title: '迟到回复' });
      await app.switchTo('tool-late-echo');
      await lateCalls(path, 1);
      await app.closeToolWindow();
      await waitFor(async () => (await app.invoke('list_open_tool_windows')).length === 0, { message: 'the tool window to go' });
      await fake.release(path);
    } else {
      // The provider answers late, or stays silent and then closes.
      const close = round % 4 === 3;
      await lateCalls(path, 1, { close });
      await fake.release(path);
      const [outcome] = await waitFor(() => outcomesOf(path).then((got) => (got && got.length ? got : null)),
        { message: `the late answer of round ${round}` });
      if (close) assert.match(String(outcome), /^provider_\w+: /, `round ${round}`);
      else assert.equal(outcome, 200, `round ${round}`);
    }
  }
  // The answers meant for pages that had gone have come and gone too.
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
