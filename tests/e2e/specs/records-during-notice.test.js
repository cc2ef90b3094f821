// Records made while the storage notice is up, in the real application:
// another process holds the database's write lock at start-up, the seller
// opens the marketing tool anyway and makes a picture; the tool window says
// why nothing is written yet, the database stays untouched, and after the
// lock goes "重试" in the main window writes the task and the picture, which
// the gallery then shows; the tool window follows at once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { seriousViolations } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

const key = 'sk-e2e-held-records';
const brief = '保温杯新品，暖色调居家场景';

let app;
let fake;
let home;
let dbPath;
let holder;
let providers;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

// Counts rows straight from the file (a reader is not kept out by the writer's lock).
function rowCount(table) {
  return Number(execFileSync('python3', ['-c', `import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(c.execute("SELECT count(*) FROM ${table}").fetchone()[0])`, dbPath], { encoding: 'utf8' }).trim());
}

// Holds the write lock from another process until `release()`.
function holdWriteLock() {
  const proc = spawn('python3', ['-c', `import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
c.execute("ROLLBACK")`, dbPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const held = new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => { if (String(d).includes('held')) resolve(); });
    proc.on('exit', (code) => reject(new Error(`the lock holder ended early (${code})`)));
  });
  const ended = new Promise((resolve) => proc.on('exit', resolve));
  return { held, release: () => { proc.stdin.end('\n'); return ended; }, kill: () => proc.kill('SIGKILL') };
}

before(async () => {
  fake = await startFakeProvider({ key });
  home = makeHome();
  dbPath = path.join(appDataDir(home), 'qavo-davoduz.sqlite');
  // A first start makes the database and stores APIMart pointed at the fake provider.
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await app.pointApimartAtFake(fake, key);
  providers = (await app.invoke('load_tool_window_bootstrap_state')).providers;
  assert.equal(await app.quit(), '0');
  app = null;
});

after(async () => {
  try {
    holder?.kill();
    if (app) await app.quit().catch(() => {});
  } finally {
    stopDriver();
    fake?.stop();
  }
});

test('a picture made while the notice is up is in the gallery after 重试, and the tool window follows at once', async () => {
  holder = holdWriteLock();
  await holder.held;
  app = await launchApp({ home });
  await waitFor(() => present('.storage-notice h2'), { timeout: 90000, message: 'the notice about the held database' });
  assert.match(await app.text('.storage-notice-unsaved'), /设置修改不会保存/);
  assert.match(await app.text('.storage-notice-unsaved'), /点击“重试”成功后写入数据库/);
  const tasksBefore = rowCount('task_records');
  const assetsBefore = rowCount('generated_assets');

  assert.equal(await app.invoke('open_tool_window', { toolId: 'text-to-image', title: 'QAVO · 营销生图' }), true);
  await app.switchTo('tool-text-to-image');
  await waitFor(() => present('.marketing-image-board .marketing-textarea'), { timeout: 60000, message: 'the marketing tool' });
  await waitFor(() => present('.tool-storage-notice'), { timeout: 30000, message: 'the tool window\'s storage notice' });
  assert.equal(await app.text('.tool-storage-notice h2'), '本地数据库正被其他程序占用，暂时无法读取。');
  assert.match(await app.text('.tool-storage-notice'), /database is locked/);
  assert.doesNotMatch(await app.text('.tool-storage-notice'), /sqlite_/);
  for (const [width, height] of [[1280, 820], [1024, 640]]) {
    await sizeWindow(app, width, height);
    await app.screenshot(`records-during-notice-tool-${width}x${height}`);
    assert.deepEqual(await seriousViolations(app, '.tool-storage-notice'), [], `${width}×${height}`);
  }
  await sizeWindow(app, 1280, 820);

  // The stored providers cannot be read meanwhile: the settings page tells the windows, as it would.
  await inPage((list) => window.__QAVO_HOST__.emit('runtime-providers-updated', list), providers);
  await inPage(() => window.__QAVO_HOST__.emit('runtime-key-presence-updated', { apimart: true }));

  await app.type('textarea[aria-label="卖点与画面要求"]', brief);
  await app.type('input[aria-label="数量"]', '1');
  await waitFor(async () => !(await inPage(() => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('生成图片'))?.disabled ?? true)),
    { timeout: 30000, message: '生成图片 enabled' });
  await app.clickText('button', '生成图片');
  await waitFor(async () => (await fake.requests()).some((r) => r.path === '/v1/images/generations'), { timeout: 90000, message: 'the generation request' });
  await waitFor(async () => (await inPage(() => document.querySelectorAll('.marketing-result-slot.ready img').length)) === 1,
    { timeout: 120000, interval: 500, message: 'the picture' });
  // The tool says the picture waits for "重试"; it does not claim the gallery has it.
  await waitFor(async () => (await app.text('.marketing-notice')) === '营销生图完成 1/1 张，结果已保留，数据库恢复并点击“重试”后写入画廊。',
    { timeout: 30000, message: 'the held notice' });
  await app.screenshot('records-during-notice-held-picture');
  // Not written: the database is held.
  assert.equal(rowCount('task_records'), tasksBefore);
  assert.equal(rowCount('generated_assets'), assetsBefore);

  await holder.release();
  holder = null;
  await app.switchTo('main');
  await app.click('.storage-notice button.primary-action');
  await waitFor(async () => !(await present('.storage-notice')), { timeout: 60000, message: 'the notice to go' })
    .catch(async (e) => { await app.screenshot('records-during-notice-retry'); throw e; });

  const tasks = await app.invoke('query_runtime_records', { options: { kind: 'task', limit: 20 } });
  const task = tasks.find((t) => t.toolId === 'text-to-image');
  assert.ok(task, 'the task is stored');
  assert.equal(task.status, 'succeeded');
  const assets = (await app.invoke('query_runtime_records', { options: { kind: 'asset', limit: 20 } })).filter((a) => a.taskId === task.id);
  assert.equal(assets.length, 1);
  assert.ok(existsSync(assets[0].filePath), assets[0].filePath);

  await app.click('.nav-item[title="画廊"]');
  await waitFor(async () => (await app.text('.workspace')).includes(assets[0].title), { timeout: 30000, message: 'the picture in the gallery' });
  await app.screenshot('records-during-notice-gallery');

  // The tool window followed without being reopened.
  await app.switchTo('tool-text-to-image');
  await waitFor(async () => !(await present('.tool-storage-notice')), { timeout: 30000, message: 'the tool window\'s notice to go' });
  await app.closeToolWindow();
  await app.switchTo('main');
  assert.equal(await app.quit(), '0');
  app = null;
});
