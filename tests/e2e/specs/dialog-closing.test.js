// An open file dialog or a page's confirm does not hold the windows: closing a
// tool window meanwhile closes it, and closing "main" ends the application,
// dialog and all.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, nativeWindowsTitled, pageDialogWindows, stopDriver, visibleWindows, waitFor } from '../lib/harness.js';
import { newDialog } from '../lib/native-dialogs.js';

after(() => stopDriver());

test('windows close while a file dialog is open, and closing main ends the application', async () => {
  const app = await launchApp();
  await app.invoke('open_tool_window', { toolId: 'roi', title: 'ROI' });
  await waitFor(() => nativeWindowsTitled('ROI').length === 1, { message: 'the tool window' });
  await app.switchTo('main');
  await app.recordEvents(['tool-window-closed']);

  const before = new Set(visibleWindows());
  const pending = app.invokeRaw('select_local_file', {}).catch((error) => ({ gone: String(error) }));
  // The chooser's lasting window: on a busy machine another window may flash
  // up and go first.
  const dialog = await newDialog(before, 'the file dialog');

  await app.switchTo('tool-roi');
  await app.closeWindow();
  await waitFor(() => nativeWindowsTitled('ROI').length === 0, { message: 'the tool window to close' });
  assert.ok(visibleWindows().includes(dialog), 'the dialog is still open');
  await app.switchTo('main');
  const events = await app.waitForEvents((list) => list.length === 1, 'tool-window-closed');
  assert.deepEqual(events, [{ event: 'tool-window-closed', payload: { toolId: 'roi', label: 'tool-roi', title: 'ROI' } }]);

  await app.closeWindow().catch(() => {});
  const status = await waitFor(() => app.exitStatus(), { message: 'the application to exit' });
  assert.equal(status, '0');
  assert.ok(!visibleWindows().includes(dialog), 'the dialog went with the application');
  await Promise.race([pending, new Promise((resolve) => setTimeout(resolve, 2000))]);
  await app.kill();
});

// The tool window's page asks confirm() and waits in it; its GTK dialog holds a
// modal grab over the tool window. The driver is back on "main" without
// touching the asking window again, which would answer the confirm itself.
// Resolves to the X ids of the tool window and of its dialog.
async function toolWindowAskingConfirm(app) {
  const before = new Set([...nativeWindowsTitled('ROI'), ...pageDialogWindows()]);
  const fresh = (ids) => ids.find((id) => !before.has(id));
  await app.invoke('open_tool_window', { toolId: 'roi', title: 'ROI' });
  const toolWindow = await waitFor(() => fresh(nativeWindowsTitled('ROI')), { message: 'the tool window' });
  await app.switchTo('tool-roi');
  const handles = await app.windows();
  await app.browser.execute(() => { setTimeout(() => window.confirm('继续吗？'), 0); });
  const dialog = await waitFor(() => fresh(pageDialogWindows()), { message: 'the confirm dialog' });
  await app.browser.switchToWindow(handles.main);
  return { toolWindow, dialog };
}

test('closing main while a tool window asks confirm() closes everything and exits 0', async () => {
  const app = await launchApp();
  try {
    const { toolWindow, dialog } = await toolWindowAskingConfirm(app);

    await app.closeWindow().catch(() => {});
    const status = await waitFor(() => app.exitStatus(), { message: 'the application to exit' });
    assert.equal(status, '0');
    assert.ok(!visibleWindows().includes(dialog), 'the confirm dialog went with the application');
    assert.ok(!visibleWindows().includes(toolWindow), 'the tool window went with the application');
  } finally {
    await app.kill();  // a session left open would refuse the next test's
  }
});

test('close_tool_windows closes a tool window that asks confirm()', async () => {
  const app = await launchApp();
  await app.recordEvents(['tool-window-closed']);
  const { toolWindow, dialog } = await toolWindowAskingConfirm(app);

  assert.equal(await app.invoke('close_tool_windows'), true);
  await waitFor(() => !visibleWindows().includes(toolWindow), { message: 'the tool window to close' });
  assert.ok(!visibleWindows().includes(dialog), 'the confirm dialog went with its window');
  const events = await app.waitForEvents((list) => list.length === 1, 'tool-window-closed');
  assert.deepEqual(events, [{ event: 'tool-window-closed', payload: { toolId: 'roi', label: 'tool-roi', title: 'ROI' } }]);
  assert.equal(await app.quit(), '0');
});
