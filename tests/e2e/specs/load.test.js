// Load from a real page: 50 provider calls and 20 downloads started at once
// (three such waves) against the loopback fake provider, each answered after
// 200 ms, while the page keeps calling a synchronous command; then three
// windows writing records at once. Only correctness is checked here: the
// latency of the synchronous calls under this load is measured by
// bench/page (load-latency).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchApp, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const key = 'sk-e2e-load';

let app;
let fake;
let ports;

// Established TCP connections to one local port (IPv4), from /proc/net/tcp.
function establishedTo(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 3 && f[2].endsWith(`:${hex}`) && f[3] === '01').length;
}

before(async () => {
  fake = await startFakeProvider({ key });
  ({ ports } = fake);
  app = await launchApp();
  assert.equal(await app.invoke('save_provider_key', { keyRef: 'provider:load', apiKey: key }), true);
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  if (fake) fake.stop();
});

test('waves of 70 slow calls at once: each answered once with its own body; synchronous calls keep being answered', async () => {
  const base = `http://127.0.0.1:${ports.port}`;
  const outcome = await app.browser.executeAsync((baseUrl, done) => {
    const host = window.__QAVO_HOST__;
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    (async () => {
      const calls = [];
      let settled = false;
      const waves = (async () => {
        for (let wave = 0; wave < 3; wave += 1) {
          const batch = [];
          for (let i = 0; i < 50; i += 1) {
            const n = wave * 50 + i;
            batch.push(host.invoke('provider_request', {
              keyRef: 'provider:load', url: `${baseUrl}/echo?delay=200&call=${n}`, method: 'POST', body: { call: n },
            }).then((value) => ({ kind: 'request', i: n, ok: true, value }),
              (error) => ({ kind: 'request', i: n, ok: false, error })));
          }
          for (let i = 0; i < 20; i += 1) {
            const n = wave * 20 + i;
            batch.push(host.invoke('download_remote_asset', {
              url: `${baseUrl}/files/load-${n}.png?delay=200`, defaultFilename: `load-${n}.png`, subdir: 'load',
            }).then((value) => ({ kind: 'download', i: n, ok: true, value }),
              (error) => ({ kind: 'download', i: n, ok: false, error })));
          }
          calls.push(...await Promise.all(batch));
        }
        settled = true;
      })();
      // Synchronous calls made while the waves are in flight are answered
      // with the right count, and none of them waits for the waves to end.
      const counts = [];
      let answeredDuringLoad = 0;
      while (!settled) {
        counts.push(await host.invoke('count_runtime_records', { options: { kind: 'task' } }));
        if (!settled) answeredDuringLoad += 1;
        await pause(20);
      }
      await waves;
      done({ results: calls, counts, answeredDuringLoad });
    })().catch((error) => done({ failure: String(error) }));
  }, base);
  assert.equal(outcome.failure, undefined, outcome.failure);
  assert.ok(outcome.answeredDuringLoad >= 1, 'synchronous calls were answered while the waves were in flight');
  assert.ok(outcome.counts.every((n) => n === 0), `counts ${outcome.counts}`);

  const { results } = outcome;
  assert.equal(results.length, 210);
  const failed = results.filter((r) => !r.ok);
  assert.deepEqual(failed, [], 'every call succeeds');
  for (const r of results.filter((x) => x.kind === 'request')) {
    assert.equal(r.value.status, 200);
    const echoed = JSON.parse(r.value.body);
    assert.equal(echoed.body, JSON.stringify({ call: r.i }), `call ${r.i} got another call's body`);
  }
  const paths = new Set();
  for (const r of results.filter((x) => x.kind === 'download')) {
    const expected = Buffer.from(await (await fetch(`${base}/files/load-${r.i}.png`)).arrayBuffer());
    assert.ok(readFileSync(r.value.filePath).equals(expected), `download ${r.i} holds other bytes`);
    paths.add(r.value.filePath);
  }
  assert.equal(paths.size, 60, 'each download has its own file');

  // The fake saw each call exactly once.
  const recorded = await (await fetch(`${base}/__control/requests`)).json();
  for (let i = 0; i < 150; i += 1) {
    assert.equal(recorded.filter((q) => q.url === `/echo?delay=200&call=${i}`).length, 1, `call ${i}`);
  }

  // Nothing is left running: no connection stays open and a new call is
  // answered.
  await waitFor(() => establishedTo(ports.port) === 0, { message: 'connections to the fake to close' });
  const quick = await app.invoke('provider_request', {
    keyRef: 'provider:load', url: `${base}/echo?call=after`, method: 'GET',
  });
  assert.equal(quick.status, 200);
});

test('two tool windows and the main window writing at once lose no record', async () => {
  const perWindow = 200;
  for (const toolId of ['load-a', 'load-b']) {
    assert.equal(await app.invoke('open_tool_window', { toolId, title: toolId }), true);
  }
  const labels = ['main', 'tool-load-a', 'tool-load-b'];
  // Start the writers one after another without waiting, so they overlap.
  for (const label of labels) {
    await app.switchTo(label);
    await app.browser.execute((prefix, count) => {
      window.__writing = (async () => {
        const host = window.__QAVO_HOST__;
        let failures = 0;
        for (let i = 0; i < count; i += 1) {
          await host.invoke('upsert_runtime_record', {
            kind: 'asset', payload: { id: `${prefix}-${i}`, title: `素材 ${prefix} ${i}` },
          }).catch(() => { failures += 1; });
          if (i % 10 === 0) {
            await host.invoke('append_runtime_logs', {
              entries: [{ id: `${prefix}-log-${i}`, level: 'info', message: `写入 ${i}` }],
            }).catch(() => { failures += 1; });
          }
        }
        window.__writeFailures = failures;
        return true;
      })();
    }, label, perWindow);
  }
  for (const label of labels) {
    await app.switchTo(label);
    await waitFor(() => app.browser.execute(() => window.__writeFailures !== undefined), {
      timeout: 60000, message: `writes of ${label}`,
    });
    assert.equal(await app.browser.execute(() => window.__writeFailures), 0, `${label} had failed writes`);
  }
  await app.switchTo('main');
  assert.equal(await app.invoke('count_runtime_records', { options: { kind: 'asset' } }), 3 * perWindow);
  assert.equal(await app.invoke('count_runtime_records', { options: { kind: 'log', query: '写入' } }), 3 * (perWindow / 10));
  for (const label of labels) {
    assert.equal(await app.invoke('count_runtime_records', { options: { kind: 'asset', query: `素材 ${label}` } }), perWindow);
  }
  await app.invoke('close_tool_windows');
});
