// The harness's widget helpers against the real engine: clicks by selector and
// by text, key strokes, <select> choices, confirm dialogs answered in the host's
// own dialog, and the window size.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { artifactsDir, launchApp, pageDialogWindows, sleep, stopDriver, waitFor } from '../lib/harness.js';
import { xdotool } from '../lib/native-dialogs.js';

let app;
before(async () => {
  app = await launchApp();
  await app.element('.app-shell .topbar h1');
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('clicks by text and by selector reach the page', async () => {
  await app.clickText('.nav-item', '任务记录');
  await app.waitForText('.topbar h1', '任务记录');
  await app.click('.nav-item[title="首页"]');
  await app.waitForText('.topbar h1', '首页');
});

test('typing and choosing go through the page\'s own events', async () => {
  // A scratch form on the page: what it records is what the page saw.
  await app.browser.execute(() => {
    const form = document.createElement('div');
    form.id = 'scratch';
    form.innerHTML = '<input id="scratch-input" value="旧"><select id="scratch-select"><option value="a">甲</option><option value="b">乙</option></select>';
    document.body.prepend(form);
    window.__seen = [];
    form.addEventListener('input', (e) => window.__seen.push(['input', e.target.value]));
    form.addEventListener('change', (e) => window.__seen.push(['change', e.target.value]));
  });
  await app.type('#scratch-input', 'sk 密钥 1');
  await app.choose('#scratch-select', '乙');
  const seen = await app.browser.execute(() => window.__seen);
  assert.equal(await app.browser.execute(() => document.getElementById('scratch-input').value), 'sk 密钥 1');
  assert.ok(seen.filter(([kind]) => kind === 'input').length >= 'sk 密钥 1'.length, JSON.stringify(seen));
  assert.deepEqual(seen.at(-1), ['change', 'b']);
  await app.browser.execute(() => document.getElementById('scratch').remove());
});

test('confirm dialogs are the host\'s own, titled with the product, and answered both ways', async () => {
  for (const accept of [true, false]) {
    await app.browser.execute(() => { setTimeout(() => { window.__answer = confirm('确认删除「甲」？'); }, 0); });
    const [dialog] = await waitFor(() => pageDialogWindows().length === 1 && pageDialogWindows(), { message: 'the host\'s dialog' });
    if (accept) {
      await sleep(500);
      execFileSync('import', ['-window', dialog, path.join(artifactsDir, 'page-confirm-dialog.png')]);
    }
    assert.equal(await app.answerConfirm(accept), '确认删除「甲」？');
    assert.equal(pageDialogWindows().length, 0);
    assert.equal(await waitFor(() => app.browser.execute(() => window.__answer !== undefined && String(window.__answer)),
      { message: 'the answer' }), String(accept));
    await app.browser.execute(() => { delete window.__answer; });
  }
});

test('an alert is the host\'s dialog too; the page goes on once it is closed', async () => {
  await app.browser.execute(() => { setTimeout(() => { alert('已保存'); window.__alerted = true; }, 0); });
  assert.equal(await app.answerConfirm(true), '已保存');
  assert.equal(await waitFor(() => app.browser.execute(() => window.__alerted === true), { message: 'the page to go on' }), true);
  await app.browser.execute(() => { delete window.__alerted; });
});

test('while one window asks, the other windows\' commands are still answered', async () => {
  const main = await app.browser.getWindowHandle();
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'ROI' }), true);
  await app.switchTo('tool-roi-calculator');
  const tool = await app.browser.getWindowHandle();
  await app.browser.execute(() => { setTimeout(() => { window.__answer = confirm('确认清空？'); }, 0); });
  const [dialog] = await waitFor(() => pageDialogWindows().length === 1 && pageDialogWindows(), { message: 'the tool window\'s dialog' });
  // By handle: the driver cannot look into a page held by its dialog.
  await app.browser.switchToWindow(main);
  const info = await app.invoke('get_app_storage_info', {});
  assert.equal(typeof info.exportsDir, 'string');
  assert.deepEqual(pageDialogWindows(), [dialog], 'the dialog is still up');
  xdotool('windowfocus', '--sync', dialog);
  await sleep(300);
  xdotool('key', 'Escape');
  await waitFor(() => pageDialogWindows().length === 0, { message: 'the dialog to close' });
  await app.browser.switchToWindow(tool);
  assert.equal(await waitFor(() => app.browser.execute(() => window.__answer !== undefined && String(window.__answer)),
    { message: 'the answer' }), 'false');
  await app.closeToolWindow();
});

test('the window size can be set', async () => {
  const [width, height] = await app.setWindowSize(1100, 760);
  assert.ok(width > 1000 && width <= 1100, String(width));
  assert.ok(height > 600 && height <= 760, String(height));
  await app.setWindowSize(1280, 820);
});
