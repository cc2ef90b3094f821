// The tool framework in the real application: the main window's dock and
// open flow, tool windows starting from the main window's saved snapshot,
// and closing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, stopDriver, waitFor } from '../lib/harness.js';

let app;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const dockTitles = () => inPage(() => [...document.querySelectorAll('.sidebar-tool-item')].map((b) => b.getAttribute('title')));

async function storedPreferences() {
  return (await app.invoke('load_tool_window_bootstrap_state')).preferences;
}

// Hands the main window changed preferences the way another window would.
async function announcePreferences(change) {
  const preferences = { ...(await storedPreferences()), ...change };
  await inPage((p) => window.__QAVO_HOST__.emit('runtime-preferences-updated', p), preferences);
}

before(async () => {
  app = await launchApp();
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  // The start-up save writes the first snapshot.
  await waitFor(async () => (await storedPreferences())?.defaultProviderId === 'apimart', { message: 'the first shell-state save' });
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('a tool window starts from the snapshot the main window saved and shows in the dock', async () => {
  await announcePreferences({ defaultProviderId: 'deepseek' });
  await waitFor(async () => (await storedPreferences()).defaultProviderId === 'deepseek', { message: 'the snapshot save' });

  assert.equal(await app.invoke('open_tool_window', { toolId: 'text-to-video', title: 'QAVO · 文生视频' }), true);
  await waitFor(async () => (await dockTitles()).includes('文生视频'), { message: 'the dock entry' });

  await app.switchTo('tool-text-to-video');
  await waitFor(() => present('.standalone-tool-shell.theme-video .tool-usage-page .usage-grid'), { message: 'the tool page' });
  assert.equal(await app.browser.getTitle(), 'QAVO · 文生视频 v1.0.6');
  const boxes = await inPage(() =>
    [...document.querySelectorAll('.placeholder-readonly-context')].map((b) => b.textContent));
  assert.ok(boxes.some((text) => text.includes('调用配置') && text.includes('DeepSeek 官方')), boxes.join(' | '));
  await app.screenshot('tool-window-text-to-video');
  // The tool window never saves the shell state itself.
  assert.equal((await storedPreferences()).defaultProviderId, 'deepseek');

  await app.closeToolWindow();
  await waitFor(async () => !(await dockTitles()).includes('文生视频'), { message: 'the dock entry to go' });
});

test('a dock click reopens the tool through the open flow with the changed snapshot saved', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'main-image', title: 'QAVO · 电商套图生成' }), true);
  await waitFor(async () => (await dockTitles()).includes('电商套图生成'), { message: 'the dock entry' });

  // The click comes in the same task that applies the change, so the 180 ms
  // debounced save is not due yet. A read queued at 170 ms reaches the host
  // (which runs commands in arrival order) before that save can: if it sees
  // the change, the open flow saved it.
  await inPage(() => {
    window.__armed = false;
    window.__readAt170 = null;
    window.__opened = [];
    const host = window.__QAVO_HOST__;
    return Promise.all([
      host.listen('tool-window-opened', (e) => window.__opened.push(e.payload.toolId)),
      host.listen('runtime-preferences-updated', () => {
        if (!window.__armed) return;
        window.__armed = false;
        document.querySelector('.sidebar-tool-item[title="电商套图生成"]').click();
        setTimeout(() => host.invoke('load_tool_window_bootstrap_state').then((boot) => {
          window.__readAt170 = boot.preferences.defaultProviderId;
        }), 170);
      }),
    ]).then(() => true);
  });
  const preferences = { ...(await storedPreferences()), defaultProviderId: 'moonshot' };
  await inPage((p) => {
    window.__armed = true;
    return window.__QAVO_HOST__.emit('runtime-preferences-updated', p).then(() => true);
  }, preferences);

  assert.equal(await waitFor(() => inPage(() => window.__readAt170), { message: 'the read at 170 ms' }), 'moonshot');
  await waitFor(() => inPage(() => window.__opened.includes('main-image')), { message: 'the opened report' });
  assert.deepEqual((await app.invoke('list_open_tool_windows')).map((w) => w.toolId), ['main-image']);
  assert.deepEqual(await dockTitles(), ['电商套图生成']);
  assert.ok(await present('.app-shell.theme-image'), 'the tools page carries the tool theme');

  await app.switchTo('tool-main-image');
  await waitFor(() => present('.standalone-tool-shell.theme-image .tool-usage-page'), { message: 'the tool page' });
  await app.closeToolWindow();
  await waitFor(async () => (await dockTitles()).length === 0, { message: 'the dock to empty' });
  assert.ok(!(await present('.sidebar-tool-dock')));
});
