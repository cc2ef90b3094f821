// The gallery, task and log pages in the real application: records written
// through the host, listed, filtered and paged in the pages, exported through
// the real save dialog, relocated through the real file chooser, removed with
// their files, and the log maintenance answered through its confirmations.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { savePath, typePath, withNativeDialog } from '../lib/native-dialogs.js';

let app;
let home;
let work;
let assetsDir;

const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

before(async () => {
  home = makeHome();
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-records-'));
  app = await launchApp({ home });
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.app-shell .topbar h1')), { message: 'the shell' });
  assetsDir = path.join(appDataDir(home), 'assets', 'e2e');
  mkdirSync(assetsDir, { recursive: true });
});
after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
  }
});

const text = (selector) => app.browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
const count = (selector) => app.browser.execute((s) => document.querySelectorAll(s).length, selector);
const query = (options) => app.invoke('query_runtime_records', { options });

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => app.browser.execute((s) => !!document.querySelector(s), ready), { message: `content of ${label}` });
}

// Reloads the main window so that its start-up reads the records just written.
async function reload() {
  await app.browser.refresh();
  await app.waitForHost();
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.app-shell .topbar h1')), { message: 'the shell' });
}

async function waitText(selector, expected) {
  await waitFor(async () => (await text(selector)) === expected, { message: `${selector} = ${expected}` });
}

// Clicks an export button, saves through the real dialog and returns the file's JSON.
async function exportThroughDialog(buttonText, name) {
  const target = path.join(work, name);
  await withNativeDialog(() => app.clickText('button', buttonText), async (id, title) => {
    assert.ok(title !== '', 'the save dialog has a title');
    await savePath(target, id);
  }, `the save dialog of ${buttonText}`);
  const saved = `${target}.json`;
  await waitFor(() => existsSync(saved), { message: `the export ${saved}` });
  return JSON.parse(readFileSync(saved, 'utf8'));
}

test('gallery: lists, filters, pages, exports, relocates and removes with the file', async () => {
  const asset = (i, over = {}) => ({
    id: `asset_e2e_${i}`, taskId: 'task_x', type: 'image', title: `E2E 图 ${i}`, uri: '', assetRole: 'final',
    toolId: 'main-image', filePath: path.join(assetsDir, `a${i}.png`), createdAt: minutesAgo(i + 1), ...over,
  });
  for (let i = 0; i < 31; i += 1) {
    const a = i === 3 ? asset(i, { productName: '独特保温杯', filePath: path.join(assetsDir, 'moved-away.png') }) : asset(i);
    if (i !== 3) writeFileSync(a.filePath, 'png');
    assert.equal(await app.invoke('upsert_runtime_record', { kind: 'asset', payload: a }), true);
  }
  await reload();
  await openPage('画廊', '.gallery-category-bar');
  await waitText('.gallery-page .pagination-controls .record-count-hint', '1-30 / 31');
  assert.equal(await count('.asset-card'), 30);
  await app.clickText('.gallery-page button', '下一页');
  await waitText('.gallery-page .pagination-controls .record-count-hint', '31-31 / 31');
  await app.screenshot('record-pages-gallery-page2');

  await app.type('.gallery-page input[type="search"]', '独特保温');
  await waitFor(async () => (await count('.asset-card')) === 1, { message: 'the search result' });
  assert.equal(await text('.asset-card strong'), 'E2E 图 3');
  await app.type('.gallery-page input[type="search"]', '');
  await waitFor(async () => (await count('.asset-card')) === 30, { message: 'the whole first page' });

  const exported = await exportThroughDialog('导出匹配', 'gallery-export');
  assert.equal(exported.exportScope, 'all_matching');
  assert.equal(exported.exportedAssetCount, 31);
  assert.equal(exported.databaseMatchCount, 31);

  // The moved file is found missing and relocated through the file chooser.
  await app.clickText('.gallery-page button', '检测缺失');
  await waitFor(() => app.browser.execute(() => !!document.querySelector('[data-asset-id="asset_e2e_3"].missing-file')), { message: 'the missing mark' });
  const relocatedTo = path.join(work, 'found', 'a3.png');
  mkdirSync(path.dirname(relocatedTo), { recursive: true });
  writeFileSync(relocatedTo, 'png');
  await withNativeDialog(() => app.clickText('[data-asset-id="asset_e2e_3"] button', '定位'), (id) => typePath(relocatedTo, id), 'the file chooser');
  const [relocated] = await waitFor(async () => {
    const list = await query({ kind: 'asset', query: '独特保温杯' });
    return list[0]?.filePath === relocatedTo ? list : null;
  }, { message: 'the relocated record' });
  assert.equal(relocated.metadata.previousFilePath, path.join(assetsDir, 'moved-away.png'));
  await waitFor(() => app.browser.execute(() => !document.querySelector('[data-asset-id="asset_e2e_3"].missing-file')), { message: 'the mark cleared' });

  // Removal with the file: the workspace file and the record go.
  const doomed = path.join(assetsDir, 'a0.png');
  assert.ok(existsSync(doomed));
  await app.clickText('[data-asset-id="asset_e2e_0"] button', '移除');
  await app.click('.asset-removal-dialog input[type="checkbox"]');
  await app.screenshot('record-pages-gallery-remove');
  await app.clickText('.asset-removal-dialog button', '移除并删除文件');
  await waitFor(async () => !existsSync(doomed), { message: 'the deleted file' });
  await waitFor(async () => (await count('[data-asset-id="asset_e2e_0"]')) === 0, { message: 'the card to leave' });
  assert.deepEqual(await query({ kind: 'asset', query: 'E2E 图 0' }), []);

  // Still gone after a restart.
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await openPage('画廊', '.gallery-category-bar');
  await waitText('.gallery-page .record-count-hint', '已加载 30 个匹配素材，本地匹配 30 个。');
  assert.equal(await count('[data-asset-id="asset_e2e_0"]'), 0);
  assert.equal(existsSync(doomed), false);
  await app.screenshot('record-pages-gallery');
});

test('tasks: lists, filters, pages, exports, and shows a task patched in a tool window', async () => {
  const task = (i, over = {}) => ({
    id: `task_e2e_${i}`, toolId: 'main-image', toolName: '电商套图生成', platformId: 'amazon', providerId: 'apimart',
    prompt: 'e2e', status: 'succeeded', progress: 100, createdAt: minutesAgo(i + 1), updatedAt: minutesAgo(i + 1),
    inputSummary: `批量任务 ${i}`, outputAssetIds: [], durationMs: 125000, ...over,
  });
  for (let i = 0; i < 31; i += 1) {
    const t = i % 10 === 5 ? task(i, { status: 'failed', progress: 30, errorSummary: 'sqlite_locked: database is locked' }) : task(i);
    await app.invoke('upsert_runtime_record', { kind: 'task', payload: t });
  }
  await reload();
  await openPage('任务记录', '.task-history-panel');
  await waitText('.tasks-page .pagination-controls .record-count-hint', '1-30 / 31');
  await app.clickText('.tasks-page button', '末页');
  await waitText('.tasks-page .pagination-controls .record-count-hint', '31-31 / 31');
  await app.clickText('.task-status-filter button', '失败');
  await waitFor(async () => (await count('.task-record-card')) === 3, { message: 'the failed tasks' });
  assert.match(await text('.task-record-card.failed .task-error-tag'), /^失败原因：本地数据库正被其他程序占用。请关闭正在使用它的程序（如数据库查看、备份或同步软件）后重试。database is locked · 可重试$/);
  assert.equal(await text('.task-history-head .status'), '3 已加载 / 3 匹配');

  const exported = await exportThroughDialog('导出匹配', 'tasks-export');
  assert.equal(exported.exportedTaskCount, 3);
  assert.deepEqual(exported.filters, { query: '', status: 'failed', sort: 'newest' });
  await app.clickText('.task-status-filter button', '全部');

  // A tool window's store patches a task: written, then announced to every window.
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'QAVO · ROI / 利润计算器' }), true);
  await app.switchTo('tool-roi-calculator');
  const patched = task(7, { status: 'failed', progress: 60, errorSummary: 'Invalid API Key', updatedAt: new Date().toISOString() });
  await app.invoke('upsert_runtime_record', { kind: 'task', payload: patched });
  await app.browser.execute((record) => window.__QAVO_HOST__.emit('runtime-task-updated', { record, origin: 'tool' }), patched);
  await app.switchTo('main');
  await waitFor(() => app.browser.execute(() => document.querySelector('[data-task-id="task_e2e_7"] .task-error-tag')?.textContent),
    { message: 'the patched task on the tasks page' });
  assert.equal(await text('[data-task-id="task_e2e_7"] .task-error-tag'), '失败原因：Invalid API Key · 需处理');
  await app.screenshot('record-pages-tasks');
  await app.invoke('close_tool_windows');
});

test('logs: lists, filters, pages, exports, prunes and clears through the confirmations', async () => {
  const entries = Array.from({ length: 40 }, (_, i) => ({
    id: `log_e2e_${i}`, level: i < 5 ? 'error' : 'info', category: i < 5 ? 'provider' : 'app', scope: 'E2E 测试',
    event: `e2e.event_${i}`, message: `端到端日志 ${i}`, createdAt: minutesAgo(i + 1),
  }));
  assert.equal(await app.invoke('append_runtime_logs', { entries }), true);
  await reload();
  await openPage('系统日志', '.log-table-panel');
  await waitFor(async () => /^1-30 \/ \d+$/.test(await text('.diagnostics-page .pagination-controls .record-count-hint') ?? ''), { message: 'the log pager' });
  await app.clickText('.diagnostics-page button', '下一页');
  await waitFor(async () => /^31-/.test(await text('.diagnostics-page .pagination-controls .record-count-hint') ?? ''), { message: 'page 2' });

  // The first select of the tool bar is the level.
  await (await app.element('.log-toolbar select')).selectByAttribute('value', 'error');
  await app.type('.diagnostics-page input[type="search"]', 'e2e.event');
  await waitFor(async () => (await count('.log-row')) === 5, { message: 'the five e2e errors' });
  await app.click('.log-row');
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.log-detail-modal')), { message: 'the detail dialog' });
  await app.screenshot('record-pages-log-detail');
  await app.clickText('.log-detail-modal .modal-footer button', '关闭');

  const exported = await exportThroughDialog('导出全部匹配', 'logs-export');
  assert.equal(exported.exportScope, 'all_matching');
  assert.equal(exported.exportedLogCount, 5);
  assert.deepEqual(exported.filters, { query: 'e2e.event', level: 'error', category: 'all' });
  await app.type('.diagnostics-page input[type="search"]', '');
  // The first select of the tool bar is the level.
  await (await app.element('.log-toolbar select')).selectByAttribute('value', 'all');
  await app.screenshot('record-pages-logs');

  // Prune: its confirmation answered through the driver.
  await app.clickText('.diagnostics-page button', '清理旧日志');
  assert.match(await app.answerConfirm(true), /^将按规则清理旧日志和高频普通日志：系统日志保留 \d+ 天/);
  await waitFor(async () => (await query({ kind: 'log', query: 'logs.local_records_pruned' })).length === 1, { message: 'the prune record' });

  // Clear: declined first (nothing happens), then accepted.
  await app.clickText('.diagnostics-page button', '清空本地日志');
  await app.answerConfirm(false);
  assert.equal(await app.invoke('count_runtime_records', { options: { kind: 'log', query: '端到端日志' } }), 40);
  await app.clickText('.diagnostics-page button', '清空本地日志');
  assert.equal(await app.answerConfirm(true), '这会清空本机 SQLite 中的系统日志记录，仅保留清空后的审计日志。是否继续？');
  await waitFor(async () => (await app.invoke('count_runtime_records', { options: { kind: 'log', query: '端到端日志' } })) === 0,
    { message: 'the cleared logs' });
  await waitFor(async () => (await count('.log-row')) >= 1, { message: 'the audit record listed' });
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.diagnostics-page .pagination-controls').length), 0);
});
