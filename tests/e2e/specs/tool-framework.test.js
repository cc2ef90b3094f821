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

// Closes the current tool window from its page and returns to the main window.
async function closeThisToolWindow() {
  // Deferred, so the script's result is read before the window goes away.
  await app.browser.execute(() => { setTimeout(() => window.__QAVO_HOST__.invoke('close_current_window'), 100); });
  // The driver may briefly fail while its current window goes away.
  const handle = await waitFor(async () => {
    try {
      const handles = await app.browser.getWindowHandles();
      return handles.length === 1 && handles[0];
    } catch {
      return false;
    }
  }, { message: 'the tool window to close' });
  await app.browser.switchToWindow(handle);
  await app.waitForHost();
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
  // The tool window never saves the shell state itself.
  assert.equal((await storedPreferences()).defaultProviderId, 'deepseek');

  await closeThisToolWindow();
  await waitFor(async () => !(await dockTitles()).includes('文生视频'), { message: 'the dock entry to go' });
});

test('a dock click reopens the tool through the open flow with the changed snapshot saved', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'main-image', title: 'QAVO · 电商套图生成' }), true);
  await waitFor(async () => (await dockTitles()).includes('电商套图生成'), { message: 'the dock entry' });

  // On every "opened" report, read what a new window would read at that moment.
  await inPage(() => {
    window.__openedSnapshots = [];
    return window.__QAVO_HOST__.listen('tool-window-opened', (e) => {
      window.__QAVO_HOST__.invoke('load_tool_window_bootstrap_state').then((boot) => {
        window.__openedSnapshots.push({ toolId: e.payload.toolId, provider: boot.preferences.defaultProviderId });
      });
    }).then(() => true);
  });
  const preferences = { ...(await storedPreferences()), defaultProviderId: 'moonshot' };
  await inPage((p) => {
    return window.__QAVO_HOST__.emit('runtime-preferences-updated', p).then(() => new Promise((resolve) => setTimeout(() => {
      document.querySelector('.sidebar-tool-item[title="电商套图生成"]').click();
      resolve(true);
    }, 20)));
  }, preferences);

  const [seen] = await waitFor(() => inPage(() => (window.__openedSnapshots.length ? window.__openedSnapshots : null)),
    { message: 'the opened report' });
  assert.equal(seen.toolId, 'main-image');
  // What a window opened at that moment reads is the changed snapshot. (The
  // exact save-then-open order is pinned by the interface tests; here the
  // host's own reporting is too slow to tell it from the 180 ms debounce.)
  assert.equal(seen.provider, 'moonshot');
  assert.deepEqual((await app.invoke('list_open_tool_windows')).map((w) => w.toolId), ['main-image']);
  assert.deepEqual(await dockTitles(), ['电商套图生成']);
  assert.ok(await present('.app-shell.theme-image'), 'the tools page carries the tool theme');

  await app.switchTo('tool-main-image');
  await waitFor(() => present('.standalone-tool-shell.theme-image .tool-usage-page'), { message: 'the tool page' });
  await closeThisToolWindow();
  await waitFor(async () => (await dockTitles()).length === 0, { message: 'the dock to empty' });
  assert.ok(!(await present('.sidebar-tool-dock')));
});
