// The native file dialogs, driven from the keyboard under the virtual
// display (xdotool), and the diagnostics report from the real window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, sleep, stopDriver } from '../lib/harness.js';
import { focusWindow, newDialog, newWindow, settled, typePath, visibleWindowSet, xdotool } from '../lib/native-dialogs.js';

let app;
let home;
let work;

before(async () => {
  home = makeHome();
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-dialogs-'));
  app = await launchApp({ home });
});
after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
  }
});

// Starts a command that opens a dialog, waits for the dialog's window, runs
// `drive` with its id, then resolves to the command's outcome. A dialog left
// open is cancelled, so a failed test never leaves the window blocked.
async function withDialog(command, args, drive) {
  const before = visibleWindowSet();
  const pending = app.invokeRaw(command, args);
  const id = await newDialog(before, `${command} dialog`);
  try {
    await drive(id);
    const outcome = await settled(pending, 8000);
    if (outcome) return outcome;
    throw new Error(`${command}: the dialog did not close`);
  } finally {
    for (let i = 0; i < 5; i += 1) {
      const left = [...visibleWindowSet()].filter((w) => !before.has(w));
      if (left.length === 0) break;
      if (focusWindow(left[left.length - 1])) xdotool('key', 'Escape');
      await sleep(300);
    }
    await settled(pending, 5000);
  }
}

test('the search-folder dialog replies the folder typed into it', async () => {
  const folder = path.join(work, 'search here');
  mkdirSync(folder);
  const outcome = await withDialog('select_local_dir', {}, async (id) => {
    assert.equal(xdotool('getwindowname', id), '选择文件搜索目录');
    await typePath(folder, id);
  });
  assert.deepEqual(outcome, { ok: true, value: folder });
});

test('a cancelled file dialog replies null', async () => {
  const outcome = await withDialog('select_local_file', {}, async () => {
    xdotool('key', 'Escape');
  });
  assert.deepEqual(outcome, { ok: true, value: null });
});

test('the file dialog replies the chosen file', async () => {
  const file = path.join(work, 'picked.txt');
  writeFileSync(file, 'x');
  const outcome = await withDialog('select_local_file', {}, (id) => typePath(file, id));
  assert.deepEqual(outcome, { ok: true, value: file });
});

test('the save dialog writes the decoded data under the typed name plus the extension', async () => {
  const outcome = await withDialog('save_data_url_dialog', {
    defaultFilename: 'con.txt',
    dataUrl: 'data:application/json;base64,eyJhIjoxfQ==',
    extension: 'json',
    description: 'JSON 文件',
  }, async () => {
    xdotool('key', 'ctrl+a');
    await typePath(path.join(work, 'export'));
  });
  const saved = path.join(work, 'export.json');
  assert.deepEqual(outcome, { ok: true, value: saved });
  assert.equal(readFileSync(saved, 'utf8'), '{"a":1}');
});

test('a malformed data URL is reported after the choice and writes nothing', async () => {
  const outcome = await withDialog('save_data_url_dialog', {
    defaultFilename: 'x', dataUrl: 'data:,aGk=\n', extension: 'txt', description: '文本',
  }, async () => {
    xdotool('key', 'ctrl+a');
    await typePath(path.join(work, 'broken.txt'));
  });
  assert.deepEqual(outcome, { ok: false, rejection: '文件数据解码失败：Invalid symbol 10, offset 4.' });
  assert.equal(existsSync(path.join(work, 'broken.txt')), false);
});

test('the workspace dialog replies the storage information of the chosen folder', async () => {
  const folder = path.join(work, 'new workspace');
  mkdirSync(folder);
  const outcome = await withDialog('select_workspace_dir', {}, async (id) => {
    assert.equal(xdotool('getwindowname', id), '选择 QAVO 工作区目录');
    await typePath(folder, id);
  });
  assert.equal(outcome.ok, true);
  assert.equal(outcome.value.workspaceDir, folder);
  assert.equal(outcome.value.usingCustomWorkspace, true);
  assert.equal(outcome.value.databasePath, path.join(appDataDir(home), 'qavo-davoduz.sqlite'));
  for (const sub of ['assets', 'uploads', 'generated', 'videos', 'exports', 'avatars', 'temp', 'logs']) {
    assert.equal(existsSync(path.join(folder, sub)), true, sub);
  }
});

test('the diagnostics report from the real window carries its metrics and engine', async () => {
  const report = await app.invoke('get_runtime_diagnostics', {});
  assert.equal(report.os, 'linux');
  assert.equal(typeof report.windowScaleFactor, 'number');
  assert.match(report.mainWindowInnerSize, /^\d+x\d+$/);
  assert.equal(report.webView2Runtime.installed, true);
  assert.equal(report.webView2Runtime.source, 'webkitgtk');
  assert.equal(report.webView2Runtime.error, null);
  assert.match(report.webView2Runtime.version, /^\d+\.\d+\.\d+$/);
  assert.equal(report.workspaceDir, appDataDir(home));
  assert.equal(report.sqliteReady, true);
});

test('a name the host completed with the extension asks before replacing that file', async () => {
  const target = path.join(work, 'twice.json');
  writeFileSync(target, 'old');
  const args = { defaultFilename: 'twice', dataUrl: 'data:,bmV3', extension: 'json', description: 'JSON' };
  // Types the name without extension, then answers the question with `keys`.
  const answer = (keys) => withDialog('save_data_url_dialog', args, async (chooser) => {
    // A busy machine can lose the first keys while the chooser is still
    // taking focus; the name is typed again while the chooser stays open.
    let question = null;
    for (let attempt = 0; attempt < 3 && !question && visibleWindowSet().has(chooser); attempt += 1) {
      const before = visibleWindowSet();
      if (!focusWindow(chooser)) break;
      xdotool('key', 'ctrl+a');
      await typePath(path.join(work, 'twice'));
      question = await newWindow(before, 'replace question', [chooser], { titled: false })
        .catch(() => null);
    }
    assert.ok(question, 'the chooser asked before replacing twice.json');
    await sleep(300);
    xdotool('windowfocus', '--sync', question);
    for (const key of keys) xdotool('key', key);
  });
  assert.deepEqual(await answer(['Escape']), { ok: true, value: null });
  assert.equal(readFileSync(target, 'utf8'), 'old');
  assert.deepEqual(await answer(['Tab', 'space']), { ok: true, value: target });
  assert.equal(readFileSync(target, 'utf8'), 'new');
});
