// Byte arguments posted ahead of a call: their limits as a page meets them,
// and a byte call made while a window goes away.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, stopDriver, waitFor } from '../lib/harness.js';

let app;
before(async () => { app = await launchApp(); });
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

const MiB = 1 << 20;

test('a body beyond 256 MiB is refused with a clear text and the next save works', async () => {
  // The engine hands a request body over at some 10 MB/s.
  await app.browser.setTimeout({ script: 180000 });
  const outcome = await app.browser.execute(async (size) => {
    const host = window.__QAVO_HOST__;
    const save = (name, bytes) => host.invoke('save_binary_asset',
      { defaultFilename: name, subdir: 'uploads', contentType: 'application/octet-stream', bytes })
      .then((saved) => ({ ok: true, bytes: saved.bytes }), (text) => ({ ok: false, text }));
    const tooLarge = await save('too-large.bin', new Uint8Array(size + 1));
    const small = await save('small.bin', new Uint8Array([1, 2, 3]));
    return { tooLarge, small };
  }, 256 * MiB);
  assert.deepEqual(outcome.tooLarge, {
    ok: false, text: 'file_io_error: 接收上传数据失败：单个文件超过 256 MiB 上限，已拒收。',
  });
  assert.deepEqual(outcome.small, { ok: true, bytes: 3 });
  const uploads = path.join(appDataDir(app.home), 'assets', 'uploads');
  assert.equal(existsSync(path.join(uploads, 'too-large.bin')), false);
});

test('a call naming an unknown or used token fails with a clear text', async () => {
  // Only the page's own host script may post calls, so the tokens are
  // swapped where it gets them: the first upload's token is handed out again
  // for the second call, then a token the host never gave.
  const outcome = await app.browser.execute(async () => {
    const host = window.__QAVO_HOST__;
    const realFetch = window.fetch;
    let kept = null;
    let unknown = false;
    window.fetch = async (url, init) => {
      if (!String(url).endsWith('/__qavo_bytes__')) return realFetch(url, init);
      if (unknown) return new Response('0123456789abcdef0123456789abcdef');
      if (kept === null) kept = await (await realFetch(url, init)).text();
      return new Response(kept);
    };
    const args = { defaultFilename: 'x.bin', subdir: 'uploads', contentType: 'application/octet-stream', bytes: new Uint8Array([5]) };
    const settle = (p) => p.then(() => 'saved', (e) => String(e));
    try {
      const first = await settle(host.invoke('save_binary_asset', args));
      const again = await settle(host.invoke('save_binary_asset', args));
      unknown = true;
      const never = await settle(host.invoke('save_binary_asset', args));
      return { first, again, never };
    } finally {
      window.fetch = realFetch;
    }
  });
  const missing = 'file_io_error: 接收上传数据失败：上传数据已过期（超过 120 秒未使用）或不存在，请重试。';
  assert.deepEqual(outcome, { first: 'saved', again: missing, never: missing });
});

test('a large body goes in pieces and is saved whole', async () => {
  await app.browser.setTimeout({ script: 120000 });
  const size = 9 * MiB + 5;
  const outcome = await app.browser.execute(async (size) => {
    const realFetch = window.fetch;
    const posts = [];
    window.fetch = (url, init) => {
      if (String(url).endsWith('/__qavo_bytes__')) posts.push(init.body.byteLength);
      return realFetch(url, init);
    };
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + (i >> 20)) & 255;
    try {
      const saved = await window.__QAVO_HOST__.invoke('save_binary_asset',
        { defaultFilename: 'pieces.bin', subdir: 'uploads', contentType: 'application/octet-stream', bytes });
      return { bytes: saved.bytes, posts };
    } finally {
      window.fetch = realFetch;
    }
  }, size);
  assert.deepEqual(outcome, { bytes: size, posts: [2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, MiB + 5] });
  const written = readFileSync(path.join(appDataDir(app.home), 'assets', 'uploads', 'pieces.bin'));
  assert.equal(written.length, size);
  const wrong = written.findIndex((b, i) => b !== ((i * 7 + (i >> 20)) & 255));
  assert.equal(wrong, -1);
});

test('pieces are taken from the opening window only, and a closed window frees its unfinished body', async () => {
  // A body is opened with its whole size, which counts at once: two of
  // 256 MiB fill the pending total without sending that much.
  const open = (size) => app.browser.execute(async (size) => {
    const r = await fetch('qavo://localhost/__qavo_bytes__',
      { method: 'POST', headers: { 'X-Qavo-Upload-Size': String(size) }, body: new Uint8Array([1]) });
    return { status: r.status, text: await r.text() };
  }, size);
  const piece = (token, offset) => app.browser.execute(async (token, offset) => {
    const r = await fetch('qavo://localhost/__qavo_bytes__', {
      method: 'POST', headers: { 'X-Qavo-Upload': token, 'X-Qavo-Upload-Offset': String(offset) },
      body: new Uint8Array([2]),
    });
    return { status: r.status, text: await r.text() };
  }, token, offset);
  const missing = 'file_io_error: 接收上传数据失败：上传数据已过期（超过 120 秒未使用）或不存在，请重试。';
  const full = 'file_io_error: 接收上传数据失败：待处理的上传数据已达上限（512 MiB 或 256 份），请稍后重试。';

  await app.invoke('open_tool_window', { toolId: 'echo-tool', title: 'Echo' });
  await app.switchTo('tool-echo-tool');
  const toolBody = await open(256 * MiB);
  assert.equal(toolBody.status, 200);
  await app.switchTo('main');
  const mainBody = await open(256 * MiB);
  assert.equal(mainBody.status, 200);
  assert.deepEqual(await piece(toolBody.text, 1), { status: 503, text: missing });
  assert.deepEqual(await open(1), { status: 503, text: full });
  assert.deepEqual(await piece(mainBody.text, 1), { status: 200, text: mainBody.text });

  await app.switchTo('tool-echo-tool');
  await app.closeToolWindow();
  await app.switchTo('main');
  const after = await open(256 * MiB);
  assert.equal(after.status, 200);
  // The main page's own unfinished bodies go with a reload.
  await app.browser.refresh();
  await app.waitForHost();
  assert.equal((await open(256 * MiB)).status, 200);
  assert.equal((await open(256 * MiB)).status, 200);
  await app.browser.refresh();
  await app.waitForHost();
});

test('an upload from a sandboxed frame is refused untouched and the application lives on', async () => {
  // The engine cannot hand a Blob body to the host; reading one ended the
  // process. Such a frame's requests are refused before the body is read.
  const outcome = await app.browser.execute(async () => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = `<script>
      fetch('qavo://localhost/__qavo_bytes__', { method: 'POST', headers: { 'X-Qavo-Upload-Size': '3' },
        body: new Blob([new Uint8Array([1, 2, 3])]) })
        .then((r) => 'answered ' + r.status, (e) => 'failed').then((v) => parent.postMessage(v, '*'));
    <\/script>`;
    const heard = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
    document.body.appendChild(frame);
    const frameSaw = await heard;
    frame.remove();
    const saved = await window.__QAVO_HOST__.invoke('save_binary_asset', {
      defaultFilename: 'after-frame.bin', subdir: 'uploads', contentType: 'application/octet-stream',
      bytes: new Uint8Array([4, 5]),
    });
    return { frameSaw, saved: saved.bytes };
  });
  // The reply carries no permission for the frame's opaque origin either.
  assert.deepEqual(outcome, { frameSaw: 'failed', saved: 2 });
});

test('a byte call made in a closing window\'s pagehide handler reaches the host', async () => {
  await app.invoke('open_tool_window', { toolId: 'echo-tool', title: 'Echo' });
  await app.switchTo('tool-echo-tool');
  await app.browser.execute(() => {
    window.addEventListener('pagehide', () => {
      window.__QAVO_HOST__.invoke('save_binary_asset', {
        defaultFilename: 'on-pagehide.bin', subdir: 'uploads', contentType: 'application/octet-stream',
        bytes: new Uint8Array([104, 105, 0, 255]),
      });
    });
  });
  await app.closeToolWindow();
  const saved = path.join(appDataDir(app.home), 'assets', 'uploads', 'on-pagehide.bin');
  await waitFor(() => existsSync(saved), { message: 'the file saved from pagehide' });
  assert.deepEqual([...readFileSync(saved)], [104, 105, 0, 255]);
  // Nothing was left pending or half-written beside it.
  assert.deepEqual(readdirSync(path.dirname(saved)).filter((n) => n.startsWith('on-pagehide')), ['on-pagehide.bin']);
});
