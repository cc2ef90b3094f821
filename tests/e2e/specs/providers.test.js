// Provider commands from a page of the real application against the
// loopback fake provider (tests/fake-provider).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, startFakeProvider, stopDriver } from '../lib/harness.js';

const key = 'sk-e2e-key';

let app;
let fake;
let ports;

before(async () => {
  fake = await startFakeProvider({ key });
  ({ ports } = fake);
  app = await launchApp();
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  if (fake) fake.stop();
});

test('a provider request round trip with the stored key', async () => {
  const base = `http://127.0.0.1:${ports.port}`;
  assert.equal(await app.invoke('save_provider_key', { keyRef: 'provider:fake', apiKey: key }), true);
  assert.equal(await app.invoke('has_provider_key', { keyRef: 'provider:fake' }), true);

  const response = await app.invoke('provider_request', {
    keyRef: 'provider:fake', url: `${base}/v1/chat/completions`, method: 'POST',
    body: { model: 'gpt-4o-mini', stream: false, messages: [{ role: 'user', content: '你好' }] },
  });
  assert.equal(response.status, 200);
  assert.equal(response.headers['content-type'], 'application/json');
  assert.equal(JSON.parse(response.body).choices[0].message.content, 'OK');

  const recorded = await (await fetch(`${base}/__control/requests`)).json();
  const sent = recorded.find((r) => r.path === '/v1/chat/completions');
  assert.ok(sent, 'the fake saw the request');
  assert.deepEqual(sent.headers.find(([n]) => n.toLowerCase() === 'authorization'), ['Authorization', `Bearer ${key}`]);
  assert.equal(Buffer.from(sent.bodyBase64, 'base64').toString('utf8'),
    '{"messages":[{"content":"你好","role":"user"}],"model":"gpt-4o-mini","stream":false}');

  const missing = await app.invokeRaw('provider_request', { keyRef: 'provider:none', url: `${base}/v1/models`, method: 'GET' });
  assert.equal(missing.ok, false);
  assert.match(missing.rejection, /^provider_key_missing: 请先保存 Provider API Key。keyring/);
});

test('a remote picture is downloaded into the workspace', async () => {
  const saved = await app.invoke('download_remote_asset', {
    url: `http://127.0.0.1:${ports.port}/files/task_e2e-1.png`, defaultFilename: 'e2e.png', subdir: 'generated-e2e',
  });
  assert.equal(saved.contentType, 'image/png');
  assert.ok(saved.filePath.startsWith(path.join(appDataDir(app.home), 'assets', 'generated-e2e')), saved.filePath);
  assert.ok(existsSync(saved.filePath));
  const bytes = readFileSync(saved.filePath);
  assert.equal(bytes.length, saved.bytes);
  assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG');

  await fetch(`http://127.0.0.1:${ports.port}/__control/script`, {
    method: 'POST', body: JSON.stringify({ rules: [{ path: '/missing', status: 404, body: 'gone' }] }),
  });
  const notFound = await app.invokeRaw('download_remote_asset', {
    url: `http://127.0.0.1:${ports.port}/missing`, defaultFilename: 'x.png', subdir: 'generated-e2e',
  });
  assert.equal(notFound.ok, false);
  assert.equal(notFound.rejection, '远程图片下载失败：HTTP 404');
});
