// Tool windows: open, reopen, list, close, and the three events to "main".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, nativeWindowsTitled, stopDriver, waitFor } from '../lib/harness.js';

const EVENTS = ['tool-window-opened', 'tool-window-closed', 'tool-window-page-load'];
let app;

before(async () => {
  app = await launchApp();
  await app.recordEvents(EVENTS);
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

const of = (events, name) => events.filter((e) => e.event === name).map((e) => e.payload);

test('open_tool_window builds the window, reports it and its page load', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: '  roi-calculator ', title: '利润计算' }), true);
  const events = await app.waitForEvents(
    (list) => of(list, 'tool-window-page-load').some((p) => p.event === 'finished'), 'page load finished');
  assert.deepEqual(of(events, 'tool-window-opened'),
    [{ toolId: 'roi-calculator', label: 'tool-roi-calculator', title: '利润计算' }]);
  const url = 'qavo://localhost/index.html?toolId=roi-calculator';
  assert.deepEqual(of(events, 'tool-window-page-load'), [
    { toolId: 'roi-calculator', label: 'tool-roi-calculator', url, event: 'started' },
    { toolId: 'roi-calculator', label: 'tool-roi-calculator', url, event: 'finished' },
  ]);

  await app.switchTo('tool-roi-calculator');
  assert.equal(await app.browser.getUrl(), url);
  assert.equal(nativeWindowsTitled('利润计算').length, 1, 'the native window carries the title argument');

  // A reload is a page load like any other: two more events.
  await app.browser.execute(() => setTimeout(() => location.reload(), 0));
  await app.switchTo('main');
  const reloaded = await app.waitForEvents((l) => of(l, 'tool-window-page-load').length === 4, 'reload events');
  assert.deepEqual(of(reloaded, 'tool-window-page-load').slice(2).map((p) => p.event), ['started', 'finished']);
});

test('reopening focuses the window and keeps its title; the listing reports it', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: '新标题' }), true);
  const opened = of(await app.waitForEvents((l) => of(l, 'tool-window-opened').length === 2, 'second open'),
    'tool-window-opened');
  assert.equal(opened[1].title, '新标题');
  assert.deepEqual(await app.invoke('list_open_tool_windows'),
    [{ toolId: 'roi-calculator', label: 'tool-roi-calculator', title: '利润计算' }]);
  assert.equal(nativeWindowsTitled('新标题').length, 0);
  assert.equal(Object.keys(await app.windows()).length, 2);
});

test('invalid tool ids are refused and open nothing', async () => {
  for (const toolId of ['', '   ', 'a b', 'a.b', 'a/b', '工具']) {
    assert.deepEqual(await app.invokeRaw('open_tool_window', { toolId, title: 'x' }),
      { ok: false, rejection: '工具 ID 不合法。' }, toolId);
  }
  assert.equal((await app.invoke('list_open_tool_windows')).length, 1);
});

test('close_current_window from a tool page closes that window and reports it', async () => {
  await app.switchTo('tool-roi-calculator');
  // The window may be gone before the driver reads a script result, so the
  // call starts only after this script has returned, and its reply is handed
  // over through the shared local storage.
  await app.browser.execute(() => {
    setTimeout(() => window.__QAVO_HOST__.invoke('close_current_window').then(
      (v) => localStorage.setItem('close-reply', JSON.stringify(v)),
      (e) => localStorage.setItem('close-reply', JSON.stringify({ rejected: e }))), 200);
  });
  await app.browser.switchToWindow(await waitFor(async () => (await app.browser.getWindowHandles()).length === 1
    && (await app.browser.getWindowHandles())[0], { message: 'tool window closed' }));
  // The reply races the page's own teardown: when it got through, it is true.
  const reply = await app.browser.execute(() => localStorage.getItem('close-reply'));
  assert.ok(reply === null || reply === 'true', `reply ${reply}`);
  const events = await app.waitForEvents((l) => of(l, 'tool-window-closed').length === 1, 'closed event');
  assert.deepEqual(of(events, 'tool-window-closed'),
    [{ toolId: 'roi-calculator', label: 'tool-roi-calculator', title: '利润计算' }]);
  await waitFor(async () => (await app.invoke('list_open_tool_windows')).length === 0, { message: 'window gone' });
});

test('close_tool_windows closes every tool window with one event each', async () => {
  await app.invoke('open_tool_window', { toolId: 'a', title: 'A' });
  await app.invoke('open_tool_window', { toolId: 'b_2', title: 'B' });
  assert.deepEqual((await app.invoke('list_open_tool_windows')).map((w) => w.label).sort(), ['tool-a', 'tool-b_2']);
  assert.equal(await app.invoke('close_tool_windows'), true);
  const events = await app.waitForEvents((l) => of(l, 'tool-window-closed').length === 3, 'closed events');
  assert.deepEqual(of(events, 'tool-window-closed').slice(1).map((p) => p.label).sort(), ['tool-a', 'tool-b_2']);
  await waitFor(async () => (await app.invoke('list_open_tool_windows')).length === 0, { message: 'windows gone' });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(of(await app.recorded(), 'tool-window-closed').length, 3);  // no duplicates
});
