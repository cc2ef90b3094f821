// One application-data folder, one running instance: a second start raises
// the first instance's window and ends, leaving its settings alone. The
// active workspace serves its pictures wherever it lies, outside home too.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appDataDir, launchApp, makeHome, nativeWindowsTitled, stopDriver, waitFor } from '../lib/harness.js';

const launcher = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'launch-app.sh');
// A 1×1 PNG, so the page can show it.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let app;
let home;

before(async () => {
  home = makeHome();
  app = await launchApp({ home });
});
after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

// Changes preferences as the settings page does (every window hears it, the
// main window saves) and waits for the saved shell state to hold them.
async function savePreferences(patch) {
  const stored = async () => (await app.invoke('load_tool_window_bootstrap_state')).preferences;
  // After the shell's first save, so that there is a stored state to change.
  const preferences = await waitFor(stored, { message: 'the first shell-state save' });
  await app.browser.execute((next) => window.__QAVO_HOST__.emit('runtime-preferences-updated', next),
    { ...preferences, ...patch });
  await waitFor(async () => {
    const saved = await stored();
    return Object.entries(patch).every(([key, value]) => saved?.[key] === value);
  }, { message: `the saved preferences ${JSON.stringify(patch)}` });
}

function fetchStatus(file) {
  return app.browser.execute((p) => fetch(window.__QAVO_HOST__.convertFileSrc(p, 'asset'))
    .then((r) => r.status, () => -1), file);
}

// Starts the executable on `home` as a user would; resolves to its exit
// status and standard error once it has ended.
function startAgain(on = home) {
  return new Promise((resolve) => {
    const second = spawn(launcher, ['--qavo-home', on, '--qavo-no-webdriver'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    second.stderr.on('data', (chunk) => { stderr += chunk; });
    const stop = setTimeout(() => second.kill('SIGKILL'), 60000);  // only a hung start
    second.on('exit', (code, signal) => {
      clearTimeout(stop);
      resolve({ code, signal, stderr });
    });
  });
}

test('a second start on the same data folder raises the first window and ends', async () => {
  await savePreferences({ maxLocalConcurrency: 5 });
  const [main] = await waitFor(() => {
    const found = nativeWindowsTitled('QAVO verar');
    return found.length === 1 && found;
  }, { message: 'the main window' });
  // Hidden, so that raising it shows.
  execFileSync('xdotool', ['windowunmap', '--sync', main]);
  assert.deepEqual(nativeWindowsTitled('QAVO verar'), []);

  const second = await startAgain();
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
  await waitFor(() => nativeWindowsTitled('QAVO verar').includes(main), { message: 'the first window raised' });
  assert.deepEqual(nativeWindowsTitled('QAVO verar'), [main], 'no second window');

  // The first instance goes on, with what it saved.
  const saved = await app.invoke('load_tool_window_bootstrap_state');
  assert.equal(saved.preferences.maxLocalConcurrency, 5);
  await savePreferences({ maxLocalConcurrency: 4 });
});

// No lock can be taken through a link, so a start cannot know it is alone:
// with the session bus there, it is turned away all the same, naming the file.
test('a link at instance.lock turns a start away, naming the file, and is left where it stands', async () => {
  const other = makeHome();
  mkdirSync(appDataDir(other), { recursive: true });
  const lock = path.join(appDataDir(other), 'instance.lock');
  const target = path.join(other, 'elsewhere.lock');
  symlinkSync(target, lock);
  const before = new Set(nativeWindowsTitled('QAVO verar'));
  let start = null;
  const ended = startAgain(other).then((outcome) => { start = outcome; });
  const dialog = await waitFor(() => nativeWindowsTitled('QAVO verar').find((id) => !before.has(id)),
    { message: 'the refusal dialog' });
  // A key that reaches the dialog before it takes input is lost: pressed
  // again until the start has ended.
  for (let tries = 0; start === null && tries < 40; tries += 1) {
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
      execFileSync('xdotool', ['key', '--window', dialog, 'Return']);
    } catch { /* the dialog went meanwhile */ }
    await Promise.race([ended, new Promise((r) => setTimeout(r, 500))]);
  }
  await ended;
  assert.deepEqual({ code: start.code, signal: start.signal }, { code: 1, signal: null }, start.stderr);
  assert.ok(start.stderr.includes(`QAVO verar 无法启动：锁文件 ${lock} 是符号链接，不是普通文件`), start.stderr);
  assert.ok(lstatSync(lock).isSymbolicLink(), 'the link stays');
  assert.equal(existsSync(target), false, 'nothing made through the link');
  assert.equal(existsSync(path.join(appDataDir(other), 'qavo-davoduz.sqlite')), false, 'no database opened');
  rmSync(other, { recursive: true, force: true });
});

test('a picture saved into a workspace outside home displays there, and only there', async () => {
  const workspace = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-workspace-'));
  const elsewhere = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-elsewhere-'));
  assert.ok(!workspace.startsWith(`${home}/`));
  writeFileSync(path.join(elsewhere, 'other.png'), png);
  writeFileSync(path.join(workspace, 'before.png'), png);
  assert.equal(await fetchStatus(path.join(workspace, 'before.png')), 403, 'not in the scope yet');

  await savePreferences({ workspaceDir: workspace });
  const saved = await app.browser.execute((bytes, dir) => window.__QAVO_HOST__.invoke('save_binary_asset', {
    defaultFilename: '主图.png', subdir: 'generated', contentType: 'image/png', bytes: new Uint8Array(bytes), workspaceDir: dir,
  }), [...png], workspace);
  assert.ok(saved.filePath.startsWith(path.join(workspace, 'assets')), saved.filePath);
  assert.equal(await fetchStatus(path.join(workspace, 'before.png')), 403, 'the workspace folder itself stays outside');

  assert.equal(await fetchStatus(saved.filePath), 200);
  const shown = await app.browser.execute((p) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(0);
    img.src = window.__QAVO_HOST__.convertFileSrc(p, 'asset');
  }), saved.filePath);
  assert.equal(shown, 1, 'the picture displays');
  assert.equal(await fetchStatus(path.join(elsewhere, 'other.png')), 403, 'another folder outside stays refused');

  // Back to the default workspace: the folder leaves the scope.
  await savePreferences({ workspaceDir: '系统默认应用数据目录' });
  assert.equal(await fetchStatus(saved.filePath), 403);
});
