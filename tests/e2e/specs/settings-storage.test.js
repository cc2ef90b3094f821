// The settings page's desktop and storage sections in the real application:
// choosing a workspace through the GTK folder chooser, migrating into another
// folder (files copied, same names skipped, stored paths rewritten), an open
// tool window saving into the new workspace, the workspace across a restart,
// the manual clean-up and the support file through the save dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { savePath, typePath, withNativeDialog } from '../lib/native-dialogs.js';

const key = 'sk-e2e-settings-0123456789';
let app;
let fake;
let home;
let work;
let first;
let second;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const records = (kind, limit = 100) => app.invoke('query_runtime_records', { options: { kind, limit } });
const savedPreferences = async () => (await app.invoke('load_tool_window_bootstrap_state')).preferences;

before(async () => {
  fake = await startFakeProvider({ key });
  home = makeHome();
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-settings-'));
  first = path.join(work, 'first workspace');
  second = path.join(work, 'second');
  mkdirSync(first);
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await waitFor(async () => (await savedPreferences())?.defaultProviderId, { message: 'the first shell-state save' });
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
    if (fake) fake.stop();
  }
});

async function openSettingsTab(tab, ready) {
  await app.switchTo('main');
  if (!(await present('.settings-tabs'))) {
    await app.clickText('.nav-item', '系统设置').catch(async (e) => {
      await app.screenshot('settings-storage-no-nav');
      throw e;
    });
  }
  await app.clickText('.settings-tabs button', tab);
  await waitFor(() => present(ready), { message: `the ${tab} tab` });
}

const workspacePath = () => app.text('.storage-workspace-path');


test('a workspace chosen in the folder chooser becomes active and is saved', async () => {
  await app.announceFakeProvider(fake, key);
  // The calculator stays open through the workspace changes below.
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'QAVO · ROI / 利润计算器' }), true);
  await app.switchTo('tool-roi-calculator');
  await waitFor(() => present('.roi-workbench .roi-single-panel'), { message: 'the calculator' });

  await openSettingsTab('本地存储', '.storage-summary-card');
  await app.waitForText('.storage-usage-grid [data-tile="工作区占用"] strong', /个文件$/);
  assert.equal(await inPage(() => document.querySelector('.storage-actions button:nth-child(4)').disabled), true, '恢复默认 on the default');
  await withNativeDialog(() => app.clickText('.storage-actions button', '选择工作区'), async (id, title) => {
    assert.equal(title, '选择 QAVO 工作区目录');
    await typePath(first, id);
  });
  await waitFor(async () => (await workspacePath()) === first, { message: 'the chosen folder on the page' })
    .catch(async (e) => { throw new Error(`${e.message}; page shows ${await workspacePath()}`); });
  assert.match(await app.text('.storage-summary-card p'), /当前使用自定义工作区/);
  await waitFor(async () => (await savedPreferences()).workspaceDir === first, { message: 'the saved workspace' });
});

test('a migration copies files, skips same names, rewrites stored paths and keeps those whose file stayed behind', async () => {
  mkdirSync(path.join(first, 'assets', 'images'), { recursive: true });
  writeFileSync(path.join(first, 'assets', 'images', 'cup.png'), 'from first');
  writeFileSync(path.join(first, 'assets', 'images', 'lid.png'), 'lid');
  writeFileSync(path.join(first, 'logs', 'old.log'), 'log line');
  mkdirSync(path.join(second, 'assets', 'images'), { recursive: true });
  writeFileSync(path.join(second, 'assets', 'images', 'cup.png'), 'already there');
  // Two children, so the chooser's location field completes neither of them.
  mkdirSync(path.join(second, 'logs'));
  const stored = path.join(first, 'assets', 'images', 'lid.png');
  const now = new Date().toISOString();
  await app.invoke('upsert_runtime_record', { kind: 'asset', payload: { id: 'asset_e2e_lid', taskId: 'task_e2e_lid', type: 'image', title: '杯盖', uri: '', filePath: stored, createdAt: now } });
  await app.invoke('upsert_runtime_record', { kind: 'task', payload: { id: 'task_e2e_lid', toolId: 'main-image', toolName: '电商套图生成', status: 'succeeded', progress: 100, filePath: stored, createdAt: now, updatedAt: now } });
  // Generated files are not migrated: this record must keep pointing at the old folder.
  mkdirSync(path.join(first, 'generated'), { recursive: true });
  const left = path.join(first, 'generated', 'box.png');
  writeFileSync(left, 'box');
  await app.invoke('upsert_runtime_record', { kind: 'asset', payload: { id: 'asset_e2e_box', type: 'image', title: '包装盒', uri: '', filePath: left, createdAt: now } });

  await withNativeDialog(async () => {
    await app.clickText('.storage-actions button', '迁移到新工作区');
    assert.match(await app.answerConfirm(true), /已存在的同名文件会跳过，不会覆盖/);
  // With a trailing "/" the chooser shows the folder and Return takes it (typed
  // without, a folder with content is entered; with one child only, the field
  // completes that child, hence the two folders above).
  }, (id) => typePath(`${second}/`, id));
  await waitFor(async () => (await workspacePath()) === second, { message: 'the target on the page' }).catch(async (e) => {
    const logs = (await records('log', 40)).filter((l) => l.category === 'storage').map((l) => `${l.event} ${l.detail ?? ''}`);
    throw new Error(`${e.message}; page shows ${await workspacePath()}; logs: ${logs.join(' | ')}`);
  });

  assert.equal(readFileSync(path.join(second, 'assets', 'images', 'cup.png'), 'utf8'), 'already there');
  assert.equal(readFileSync(path.join(second, 'assets', 'images', 'lid.png'), 'utf8'), 'lid');
  assert.equal(readFileSync(path.join(second, 'logs', 'old.log'), 'utf8'), 'log line');
  const moved = path.join(second, 'assets', 'images', 'lid.png');
  await waitFor(async () => {
    const [asset, task] = await Promise.all([records('asset'), records('task')]);
    return asset.find((a) => a.id === 'asset_e2e_lid')?.filePath === moved && task.find((t) => t.id === 'task_e2e_lid')?.filePath === moved;
  }, { message: 'the stored paths rewritten' });
  assert.equal((await records('asset')).find((a) => a.id === 'asset_e2e_box')?.filePath, left);
  const log = await waitFor(async () => (await records('log', 300)).find((l) => l.event === 'storage.migration_completed_with_errors'),
    { message: 'the migration log' });
  assert.equal(log.metadata.skippedFiles, 1);
  assert.equal(log.metadata.recordsKeptAtSource, 1);
  assert.match(await app.text('.storage-migration-note'), new RegExp(`跳过 1 个。1 条画廊/任务记录的文件不在新工作区，仍使用原工作区目录 ${first}`));
  assert.ok(log.metadata.copiedFiles >= 2, JSON.stringify(log.metadata));
  await waitFor(async () => (await savedPreferences()).workspaceDir === second, { message: 'the saved target' });
  await app.screenshot('settings-storage-migrated');
});

test('the open calculator saves its card into the new workspace', async () => {
  await app.switchTo('tool-roi-calculator');
  await app.type('.product-name-field input', '工作区 E2E');
  await app.type('[data-field="price"] input', '59');
  await app.type('[data-field="cost"] input', '18');
  await fake.script([{ path: '/v1/chat/completions', json: { choices: [{ message: { content: '## 1. 一句话结论\n- 可以小预算验证' } }] } }]);
  await app.clickText('.roi-ai-card button.roi-analyse-button', 'AI 分析');
  await waitFor(() => present('.roi-history-card.is-new'), { message: 'the analysis' });
  await withNativeDialog(() => app.clickText('.roi-actions button', '诊断卡片'), (id) => savePath(path.join(work, 'card'), id));
  await waitFor(async () => (await app.text('.roi-action-notice')) === '诊断卡片已保存', { message: 'the saved notice' });
  const exportsDir = path.join(second, 'assets', 'exports-roi');
  const copies = readdirSync(exportsDir).filter((f) => f.startsWith('qavo-roi-card-'));
  assert.equal(copies.length, 1, copies.join(','));
  assert.equal(existsSync(path.join(first, 'assets', 'exports-roi')), false);
  const asset = await waitFor(async () => (await records('asset')).find((a) => a.source === 'export'), { message: 'the card asset' });
  assert.ok(asset.filePath.startsWith(exportsDir), asset.filePath);
});

test('after a restart on the same home the custom workspace is still active', async () => {
  await app.switchTo('main');
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await openSettingsTab('本地存储', '.storage-summary-card');
  await waitFor(async () => (await workspacePath()) === second, { message: 'the workspace after the restart' });
  assert.match(await app.text('.storage-summary-card p'), /当前使用自定义工作区/);
  assert.equal(await app.text('.storage-path-grid [data-tile="上传素材"] strong'), path.join(second, 'uploads'));
});

test('the clean-up asks, deletes an old leftover of its own, keeps the seller\'s file and says what it did', async () => {
  const info = await app.invoke('get_app_storage_info', { workspaceDir: second });
  const stale = path.join(info.tempDir, '.download-0a1b2c3d.part');
  const sellers = path.join(info.tempDir, '报价单-notes.txt');
  writeFileSync(stale, 'x'.repeat(2048));
  writeFileSync(sellers, 'the seller\'s own');
  const old = new Date(Date.now() - 30 * 24 * 3600 * 1000);
  utimesSync(stale, old, old);
  utimesSync(sellers, old, old);
  await app.clickText('.storage-cleanup-actions button', '立即清理');
  await waitFor(() => present('.storage-cleanup-dialog'), { message: 'the confirmation' });
  await app.screenshot('settings-storage-cleanup-confirm');
  await app.clickText('.storage-cleanup-dialog button', '确认清理');
  const notice = await app.waitForText('.storage-cleanup-note', /^已清理 \d+ 条记录、[1-9]\d* 个文件，释放 .+ (B|KB|MB|GB)。/, { timeout: 30000 });
  assert.equal(existsSync(stale), false, notice);
  assert.equal(readFileSync(sellers, 'utf8'), 'the seller\'s own', 'a file the seller put there stays');
  assert.equal(await present('.storage-cleanup-dialog'), false);
});

test('the support file goes through the save dialog and holds no key', async () => {
  await openSettingsTab('桌面端偏好', '.runtime-diagnostics-card');
  await app.waitForText('.runtime-diagnostics-card [data-tile="WebView2"] strong', '不适用');
  await app.waitForText('.runtime-diagnostics-card [data-tile="SQLite"] strong', '可用');
  await app.screenshot('settings-desktop');
  const chosen = path.join(work, 'support');
  await withNativeDialog(() => app.clickText('.runtime-diagnostics-actions button', '导出诊断包'), (id) => savePath(chosen, id));
  const text = await waitFor(() => existsSync(`${chosen}.json`) && readFileSync(`${chosen}.json`, 'utf8'), { message: 'the support file' });
  assert.equal(text.includes(key), false);
  assert.equal(text.includes('apiKeyRef'), false);
  const file = JSON.parse(text);
  assert.equal(file.purpose, 'QAVO desktop support diagnostics');
  assert.equal(file.runtime.os, 'linux');
  assert.equal(file.storage.usingCustomWorkspace, true);
  assert.equal(file.storage.workspaceDir.startsWith('.../'), true);
  assert.equal(file.providers.find((p) => p.id === 'fake').keyReady, true);
  const exported = await waitFor(async () => (await records('log', 300)).find((l) => l.event === 'system.support_diagnostics_exported'),
    { message: 'the export log' });
  assert.equal(exported.metadata.logCount, file.recentLogs.length);
});
