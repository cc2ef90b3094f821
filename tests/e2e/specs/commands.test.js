// The command channel: round trips, error texts, secure context, screenshot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, nativeWindowsTitled, stopDriver, waitFor } from '../lib/harness.js';

let app;
before(async () => { app = await launchApp(); });
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('the main window shows the interface page of the page scheme', async () => {
  assert.equal(await app.browser.getUrl(), 'qavo://localhost/index.html');
  assert.equal(nativeWindowsTitled('QAVO verar').length, 1, 'the native window carries the product title');
  const file = await app.screenshot('main-window');
  assert.ok(file.endsWith('main-window.png'));
});

test('the main window opens at 1280 by 820 and cannot shrink below 1024 by 640', async () => {
  assert.deepEqual(await app.browser.execute(() => [innerWidth, innerHeight]), [1280, 820]);
  await app.browser.setWindowRect(null, null, 600, 400).catch(() => {});
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await app.browser.execute(() => [innerWidth, innerHeight]), [1024, 640]);
  await app.browser.setWindowRect(null, null, 1280, 820).catch(() => {});
});

test('a synchronous command round trip', async () => {
  assert.deepEqual(await app.invoke('list_open_tool_windows'), []);
  assert.equal(await app.invoke('close_tool_windows'), true);
});

test('an asynchronous command round trip, success and error', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'echo-tool', title: 'Echo' }), true);
  const refused = await app.invokeRaw('open_tool_window', { toolId: 'bad id', title: 'x' });
  assert.deepEqual(refused, { ok: false, rejection: '工具 ID 不合法。' });
  await app.invoke('close_tool_windows');
  // A closing window lingers while its page hears that it goes.
  await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: 'the tool window to go' });
});

test('argument, not-found and ACL errors reach the page as the host wrote them', async () => {
  const cases = [
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['list_open_tool_windows\nx', {}, 'Command list_open_tool_windows\nx not found'],
    ['List_open_tool_windows', {}, 'Command List_open_tool_windows not found'],
    ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    ['plugin:event|emit_all', {}, 'Command plugin:event|emit_all not allowed by ACL'],
    ['open_tool_window', { title: 'x' },
      'invalid args `toolId` for command `open_tool_window`: command open_tool_window missing required key toolId'],
  ];
  for (const [command, args, text] of cases) {
    assert.deepEqual(await app.invokeRaw(command, args), { ok: false, rejection: text }, command);
  }
});

test('a bytes payload reaches the dispatcher as such', async () => {
  const outcome = await app.browser.execute(() => window.__QAVO_HOST__.invoke('open_tool_window', new Uint8Array([1, 2]))
    .then((v) => ({ ok: true, v }), (text) => ({ ok: false, text })));
  assert.deepEqual(outcome, { ok: false, text: 'invalid args `toolId` for command `open_tool_window`: '
    + 'command open_tool_window expected a value for key toolId but the IPC call used a bytes payload' });
});

test('byte arrays travel as Uint8Array, ArrayBuffer or numbers with the same result', async () => {
  const outcome = await app.browser.execute(async () => {
    const host = window.__QAVO_HOST__;
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const save = (name, bytes) => host.invoke('save_binary_asset',
      { defaultFilename: name, subdir: 'uploads', contentType: 'application/octet-stream', bytes });
    const read = (saved) => fetch(host.convertFileSrc(saved.filePath)).then((r) => r.arrayBuffer())
      .then((b) => Array.from(new Uint8Array(b)));
    const typed = await save('typed.bin', all);
    const buffer = await save('buffer.bin', all.buffer);
    const numbers = await save('numbers.bin', Array.from(all));
    // A view into part of a larger buffer sends only its own bytes.
    const view = await save('view.bin', new Uint8Array(all.buffer, 250, 6));
    const misnamed = await host.invoke('save_binary_asset', { defaultFilename: new Uint8Array([65]), subdir: 'uploads',
      contentType: 'x', bytes: all }).then(() => 'saved', (text) => text);
    return {
      sizes: [typed.bytes, buffer.bytes, numbers.bytes, view.bytes],
      same: JSON.stringify(await read(typed)) === JSON.stringify(Array.from(all))
        && JSON.stringify(await read(buffer)) === JSON.stringify(Array.from(all))
        && JSON.stringify(await read(numbers)) === JSON.stringify(Array.from(all)),
      view: await read(view),
      misnamed,
    };
  });
  assert.deepEqual(outcome.sizes, [256, 256, 256, 6]);
  assert.equal(outcome.same, true);
  assert.deepEqual(outcome.view, [250, 251, 252, 253, 254, 255]);
  // A byte member is taken only where a command takes bytes, before any conversion.
  assert.equal(outcome.misnamed, 'invalid args `defaultFilename` for command `save_binary_asset`: '
    + 'invalid type: byte buffer, expected a value that is not bytes');
});

test('the page is a secure context with crypto.randomUUID', async () => {
  const result = await app.browser.execute(() => ({
    secure: window.isSecureContext,
    uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null,
  }));
  assert.equal(result.secure, true);
  assert.match(result.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('navigation to another origin is refused and pop-ups are not created', async () => {
  const handles = await app.browser.getWindowHandles();
  await app.browser.execute(() => { window.open('about:blank#popup'); window.open('https://example.invalid/'); });
  await app.browser.execute(() => { location.href = 'https://example.invalid/'; });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.browser.getUrl(), 'qavo://localhost/index.html');
  assert.equal((await app.browser.getWindowHandles()).length, handles.length);
});
