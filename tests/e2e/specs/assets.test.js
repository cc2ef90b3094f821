// The "asset" local-file scheme: scope, refusals, missing files, ranges.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver } from '../lib/harness.js';

let app;
let home;
let outside;
const bytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

before(async () => {
  home = makeHome();
  outside = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-outside-'));
  const data = appDataDir(home);
  mkdirSync(path.join(data, 'workspace', 'assets', 'generated'), { recursive: true });
  mkdirSync(path.join(data, 'provider-secrets'), { recursive: true });
  writeFileSync(path.join(data, 'workspace', 'assets', 'generated', '主图 1.bin'), bytes);
  writeFileSync(path.join(home, 'picture.bin'), bytes);
  writeFileSync(path.join(data, 'qavo-davoduz.sqlite'), 'not served');
  writeFileSync(path.join(data, 'provider-secrets', 'a.bin'), 'secret');
  writeFileSync(path.join(outside, 'secret.txt'), 'outside');
  mkdirSync(`${home}-sibling`, { recursive: true });
  writeFileSync(`${home}-sibling/x.bin`, 'sibling');
  symlinkSync(path.join(outside, 'secret.txt'), path.join(home, 'escape-link'));
  app = await launchApp({ home });
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

// Fetches through the page: status and body bytes.
function fetchAsset(file, headers = {}, raw = false) {
  return app.browser.execute((p, h, isRaw) => {
    const url = isRaw ? p : window.__QAVO_HOST__.convertFileSrc(p, 'asset');
    return fetch(url, { headers: h }).then(async (r) => ({
      status: r.status,
      body: Array.from(new Uint8Array(await r.arrayBuffer())),
      range: r.headers.get('content-range'),
    }), (failure) => ({ status: -1, body: [], range: String(failure) }));
  }, file, headers, raw);
}

test('convertFileSrc builds the asset address', async () => {
  const url = await app.browser.execute(() => window.__QAVO_HOST__.convertFileSrc('/home/u/a b.png'));
  assert.equal(url, 'asset://localhost/%2Fhome%2Fu%2Fa%20b.png');
});

test('files inside the scope are served whole', async () => {
  const inWorkspace = path.join(appDataDir(home), 'workspace', 'assets', 'generated', '主图 1.bin');
  for (const file of [inWorkspace, path.join(home, 'picture.bin')]) {
    const r = await fetchAsset(file);
    assert.equal(r.status, 200, file);
    assert.deepEqual(r.body, [...bytes]);
  }
});

test('a byte range is answered with 206 and that range', async () => {
  const r = await fetchAsset(path.join(home, 'picture.bin'), { Range: 'bytes=10-19' });
  assert.equal(r.status, 206);
  assert.deepEqual(r.body, [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
  assert.equal(r.range, 'bytes 10-19/256');
});

test('a missing file inside the scope is 404', async () => {
  assert.equal((await fetchAsset(path.join(home, 'missing.png'))).status, 404);
});

test('everything outside the scope, escapes and the private files are 403', async () => {
  const data = appDataDir(home);
  const cases = [
    path.join(outside, 'secret.txt'),
    `${home}/../${path.basename(outside)}/secret.txt`,
    path.join(home, 'escape-link'),
    `${home}-sibling/x.bin`,
    path.join(data, 'qavo-davoduz.sqlite'),
    path.join(data, 'provider-secrets', 'a.bin'),
  ];
  for (const file of cases) {
    const r = await fetchAsset(file);
    assert.equal(r.status, 403, file);
    assert.deepEqual(r.body, []);
  }
  // ".." spelled in the address itself, and a NUL byte
  const raw = [
    `asset://localhost${home}/..${outside.slice(path.dirname(home).length)}/secret.txt`,
    `asset://localhost/${encodeURIComponent(path.join(home, 'picture.bin'))}%00`,
  ];
  for (const url of raw) assert.equal((await fetchAsset(url, {}, true)).status, 403, url);
});

test('an image of the scope loads in an img element', async () => {
  writeFileSync(path.join(home, 'dot.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const size = await app.browser.execute((p) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve('error');
    img.src = window.__QAVO_HOST__.convertFileSrc(p);
  }), path.join(home, 'dot.png'));
  assert.equal(size, '1x1');
});
