// Load from a real page: 50 provider calls and 20 downloads started at once
// (three such waves) against the loopback fake provider, each answered after
// 200 ms, while the page keeps calling a synchronous command every 20 ms;
// then three windows writing records at once.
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

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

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

test('waves of 70 slow calls at once: each answered once with its own body; synchronous calls stay quick', async () => {
  const base = `http://127.0.0.1:${ports.port}`;
  const outcome = await app.browser.executeAsync((baseUrl, done) => {
    const host = window.__QAVO_HOST__;
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const timed = async () => {
      const start = performance.now();
      await host.invoke('count_runtime_records', { options: { kind: 'task' } });
      return performance.now() - start;
    };
    (async () => {
      await timed();  // the first call sets the database up
      const idle = [];
      for (let i = 0; i < 150; i += 1) {
        idle.push(await timed());
        await pause(20);
      }
      // Three waves one after another, so the load lasts long enough for a
      // steady sample of synchronous calls.
      const started = performance.now();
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
      const loaded = [];
      while (!settled) {
        loaded.push(await timed());
        await pause(20);
      }
      await waves;
      const results = calls;
      done({ idle, loaded, results, seconds: (performance.now() - started) / 1000 });
    })().catch((error) => done({ failure: String(error) }));
  }, base);
  assert.equal(outcome.failure, undefined, outcome.failure);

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

  const idleP99 = percentile(outcome.idle, 99);
  const loadedP99 = percentile(outcome.loaded, 99);
  console.log(`# load: ${results.length} calls (3 waves of 50 requests + 20 downloads) answered in ${outcome.seconds.toFixed(2)} s; `
    + `count_runtime_records idle p50 ${percentile(outcome.idle, 50).toFixed(2)} ms p99 ${idleP99.toFixed(2)} ms `
    + `(${outcome.idle.length} calls), under load p50 ${percentile(outcome.loaded, 50).toFixed(2)} ms `
    + `p99 ${loadedP99.toFixed(2)} ms (${outcome.loaded.length} calls)`);
  assert.ok(outcome.loaded.length >= 5, 'the synchronous calls kept running during the load');
  // The main thread never waits on the network. Timer granularity of the page
  // is 1 ms, so the bound is never below 3 ms.
  assert.ok(loadedP99 <= 3 * Math.max(idleP99, 1), `p99 ${loadedP99} ms under load vs ${idleP99} ms idle`);

  // Nothing is left running: no connection stays open and a new call is
  // answered at once.
  await waitFor(() => establishedTo(ports.port) === 0, { message: 'connections to the fake to close' });
  const start = Date.now();
  const quick = await app.invoke('provider_request', {
    keyRef: 'provider:load', url: `${base}/echo?call=after`, method: 'GET',
  });
  assert.equal(quick.status, 200);
  assert.ok(Date.now() - start < 2000, 'a call after the load waits for nothing');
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
