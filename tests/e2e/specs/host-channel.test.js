// The command channel belongs to the pages of the page scheme: a window's
// main frame never stays on any other document, frames that are not of the
// page scheme get no script interface, and only a window's main frame is
// answered. What a page sends is bounded; links asking for a new window go
// to the system browser.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchApp, makeHome, sleep, stopDriver, waitFor } from '../lib/harness.js';

let app;
let openedLinks;

// The session's "system browser": a handler for http and https links that
// writes each link it is given to a file.
function installLinkRecorder(home) {
  openedLinks = path.join(home, 'opened-links');
  const script = path.join(home, 'open-link.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLinks}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(path.join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(path.join(home, '.local/share/applications/qavo-e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Browser', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config/mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=qavo-e2e-browser.desktop',
    'x-scheme-handler/https=qavo-e2e-browser.desktop', '',
  ].join('\n'));
}

before(async () => {
  const home = makeHome();
  installLinkRecorder(home);
  app = await launchApp({ home });
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('a window that leaves its pages comes back to its own page', async () => {
  const mainHandle = (await app.windows()).main;
  await app.invoke('open_tool_window', { toolId: 'stray', title: 'Stray' });
  await app.switchTo('tool-stray');
  const own = await app.browser.getUrl();
  await app.browser.execute(() => { window.__before = true; setTimeout(() => { location.href = 'about:blank'; }, 0); });
  // A fresh document of the window's own page, with the script interface.
  await waitFor(async () => {
    const state = await app.browser.execute(() => ({
      url: location.href, fresh: window.__before === undefined, host: typeof window.__QAVO_HOST__,
    })).catch(() => null);
    return state && state.url === own && state.fresh && state.host === 'object';
  }, { message: 'the tool page again' });
  const listed = await app.invoke('list_open_tool_windows');
  assert.deepEqual(listed.map((w) => w.label), ['tool-stray']);

  await app.browser.switchToWindow(mainHandle);
  assert.equal(await app.invoke('close_tool_windows'), true);
  await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: 'stray window closed' });
});

test('a frame inside a page gets no script interface', async () => {
  const outcome = await app.browser.execute(() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>parent.postMessage({ frameHost: typeof window.__QAVO_HOST__ }, "*");</script>';
    window.addEventListener('message', (e) => {
      if (e.source !== frame.contentWindow) return;
      frame.remove();
      resolve({ url: location.href, frameHost: e.data.frameHost, pageHost: typeof window.__QAVO_HOST__ });
    });
    document.body.appendChild(frame);
  }));
  assert.deepEqual(outcome, { url: outcome.url, frameHost: 'undefined', pageHost: 'object' });
  assert.match(outcome.url, /^qavo:\/\/localhost\//, 'the window stays on its page');
});

test('only the main frame of a window is answered; other frames and raw messages get a refusal', async () => {
  const refusal = "host calls are accepted from the window's own page only";
  const outcome = await app.browser.execute(() => {
    const raw = 'J"get_app_storage_info"\n{}';
    // The host's answer is the text the post is rejected with.
    const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: e.message }));
    // A same-origin child document sees the channel of its page.
    const blank = document.createElement('iframe');
    document.body.appendChild(blank);
    const fromBlank = settle(blank.contentWindow.webkit.messageHandlers.qavo.postMessage(raw));
    // A sandboxed srcdoc frame posts on its own and reports back.
    const sandboxed = new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<script>window.webkit.messageHandlers.qavo.postMessage(' + JSON.stringify(raw) + ')' +
        '.then((v) => parent.postMessage({ ok: true, v }, "*"), (e) => parent.postMessage({ ok: false, e: e.message }, "*"));</script>';
      window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) { frame.remove(); resolve(e.data); } });
      document.body.appendChild(frame);
    });
    // The page's own script, but past its host interface.
    const fromMainRaw = settle(window.webkit.messageHandlers.qavo.postMessage(raw));
    const byObject = settle(window.webkit.messageHandlers.qavo.postMessage({ m: raw, b: {} }));
    return Promise.all([fromBlank, sandboxed, fromMainRaw, byObject]).then((all) => { blank.remove(); return all; });
  });
  const decoded = outcome.map((r) => (r.ok ? r.v : r.e));
  for (const text of decoded) assert.equal(text, `0${JSON.stringify(refusal)}`);
  // The page itself is answered as before.
  const info = await app.invoke('get_app_storage_info', {});
  assert.equal(typeof info.appDataDir, 'string');
});

test('over-deep and over-long input from a page gets an error reply and the application goes on', async () => {
  // {deep: n} stands for n nested arrays, built in the page (the driver's
  // own JSON would not carry them).
  const call = (command, args) => app.browser.execute((c, a) => {
    const deep = (n) => { let v = 0; for (let i = 0; i < n; i += 1) v = [v]; return v; };
    const build = (v) => (v && typeof v === 'object' ? ('deep' in v ? deep(v.deep)
      : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, build(x)]))) : v);
    return window.__QAVO_HOST__.invoke(c, build(a)).then((value) => ({ ok: true, value }),
      (rejection) => ({ ok: false, rejection: String(rejection) }));
  }, command, args);
  const cases = [
    ['plugin:event|emit', { event: 'deep', payload: { deep: 129 } }, /recursion limit exceeded/],
    ['plugin:event|emit_to', { target: 'main', event: 'deep', payload: { deep: 5000 } }, /recursion limit exceeded/],
    ['upsert_runtime_record', { kind: 'task', payload: { deep: 5000 } }, /recursion limit exceeded/],
    ['save_state', { state: { tasks: [], assets: [], logs: [], providers: [], x: { deep: 5000 } } }, /recursion limit exceeded/],
    ['plugin:event|emit', { event: 'e'.repeat(129), payload: 1 }, /invalid event name/],
    ['plugin:event|listen', { event: 'e'.repeat(100000), handler: 1 }, /invalid event name/],
    ['plugin:event|emit_to', { target: 't'.repeat(129), event: 'x', payload: 1 }, /window label/],
    ['open_tool_window', { toolId: 'a'.repeat(100000), title: 'x' }, /^工具 ID 不合法。$/],
    ['save_provider_key', { keyRef: 'provider:openai\u0000-other', apiKey: 'sk-x' }, /^密钥引用不合法/],
    ['has_provider_key', { keyRef: 'provider:openai\n' }, /^密钥引用不合法/],
  ];
  for (const [command, args, expected] of cases) {
    const outcome = await call(command, args);
    assert.equal(outcome.ok, false, command);
    assert.match(outcome.rejection, expected, command);
  }
  // At the limit an emitted payload arrives whole.
  await app.recordEvents(['deep-ok']);
  assert.equal((await call('plugin:event|emit', { event: 'deep-ok', payload: { deep: 128 } })).ok, true);
  await app.waitForEvents((list) => list.some((e) => e.event === 'deep-ok'), 'the deep event');
  const depth = await app.browser.execute(() => {
    let v = window.__recorded.find((e) => e.event === 'deep-ok').payload;
    let n = 0;
    while (Array.isArray(v)) { v = v[0]; n += 1; }
    return n;
  });
  assert.equal(depth, 128);
  assert.deepEqual(await app.invoke('list_open_tool_windows'), []);
});

test('a link asking for a new window opens in the system browser, http and https only', async () => {
  const before = (await app.browser.getWindowHandles()).length;
  await app.browser.execute(() => {
    for (const [id, href] of [['file-link', 'file:///etc/hostname'], ['web-link', 'https://example.invalid/fees?a=1&b=2']]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      a.target = '_blank';
      a.rel = 'noreferrer';
      a.textContent = id;
      a.style.cssText = 'position:fixed;top:' + (id === 'file-link' ? 10 : 40) + 'px;left:10px;z-index:99999;background:#fff';
      document.body.appendChild(a);
    }
    window.open('https://example.invalid/scripted', '_blank');
  });
  await app.click('#file-link');
  await app.click('#web-link');
  await waitFor(() => existsSync(openedLinks) && readFileSync(openedLinks, 'utf8').includes('/fees'),
    { message: 'the link handed to the system browser' });
  await sleep(500);
  assert.equal(readFileSync(openedLinks, 'utf8'), 'https://example.invalid/fees?a=1&b=2\n');
  assert.equal((await app.browser.getWindowHandles()).length, before, 'no window of its own');
  assert.match(await app.browser.getUrl(), /^qavo:\/\/localhost\//, 'the page stays');
  await app.browser.execute(() => { document.getElementById('file-link').remove(); document.getElementById('web-link').remove(); });
});
