// Actions on records of a database page the main window has not loaded (it
// loads the newest 120 of each kind): the gallery's page selection and batch
// removal, and a task's relocation, both reaching the database.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { typePath, withNativeDialog } from '../lib/native-dialogs.js';

let app;
let home;
let work;

const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

before(async () => {
  home = makeHome();
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-beyond-'));
  app = await launchApp({ home });
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.app-shell .topbar h1')), { message: 'the shell' });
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
const countRecords = (kind) => app.invoke('count_runtime_records', { options: { kind } });

async function reload() {
  await app.browser.refresh();
  await app.waitForHost();
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.app-shell .topbar h1')), { message: 'the shell' });
}

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => app.browser.execute((s) => !!document.querySelector(s), ready), { message: `content of ${label}` });
}

// Brings a card of a long page into view, then clicks it as a user would.
async function clickInView(selector) {
  await app.browser.execute((s) => document.querySelector(s)?.scrollIntoView({ block: 'center' }), selector);
  await app.click(selector);
}

async function waitText(selector, expected) {
  await waitFor(async () => (await text(selector)) === expected, { message: `${selector} = ${expected}` });
}

test('gallery: on page 5 of 150 pictures, 选择本页 then 批量移除 removes the 30 shown', async () => {
  const dir = path.join(appDataDir(home), 'assets', 'beyond');
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 150; i += 1) {
    const filePath = path.join(dir, `b${i}.png`);
    writeFileSync(filePath, 'png');
    const asset = {
      id: `asset_beyond_${i}`, taskId: 'task_x', type: 'image', title: `远页图 ${i}`, uri: '', assetRole: 'final',
      toolId: 'main-image', filePath, createdAt: minutesAgo(i + 1),
    };
    assert.equal(await app.invoke('upsert_runtime_record', { kind: 'asset', payload: asset }), true);
  }
  await reload();
  await openPage('画廊', '.gallery-category-bar');
  await waitText('.gallery-page .pagination-controls .record-count-hint', '1-30 / 150');
  await app.clickText('.gallery-page button', '末页');
  await waitText('.gallery-page .pagination-controls .record-count-hint', '121-150 / 150');

  // Two single ticks both stay ticked.
  await clickInView('[data-asset-id="asset_beyond_120"] input[type="checkbox"]');
  await clickInView('[data-asset-id="asset_beyond_121"] input[type="checkbox"]');
  await waitFor(async () => (await count('.asset-card.selected')) === 2, { message: 'two ticked cards' });
  await app.waitForText('.gallery-filter-bar .danger-action', '批量移除 2');

  await app.browser.execute(() => document.querySelector('.gallery-filter-bar')?.scrollIntoView({ block: 'start' }));
  await app.clickText('.gallery-page button', '选择本页');
  await app.waitForText('.gallery-filter-bar .danger-action', '批量移除 30');
  await app.screenshot('records-beyond-gallery-selected');
  await app.clickText('.gallery-filter-bar button', '批量移除 30');
  await app.clickText('.asset-removal-dialog button', '仅移除记录');
  await waitFor(async () => (await countRecords('asset')) === 120, { message: 'the 30 records removed' });
  const left = await app.invoke('query_runtime_records', { options: { kind: 'asset', limit: 500 } });
  assert.deepEqual(left.filter((a) => Number(a.id.split('_').pop()) >= 120), []);
  await waitFor(async () => (await count('.asset-card')) === 0, { message: 'the removed cards gone from the page' });
  await app.screenshot('records-beyond-gallery-removed');
});

test('tasks: a task beyond the loaded 120 is relocated and keeps its new file after a reload', async () => {
  for (let i = 0; i < 150; i += 1) {
    const task = {
      id: `task_beyond_${i}`, toolId: 'main-image', toolName: '电商套图生成', platformId: 'amazon', providerId: 'apimart',
      prompt: 'e2e', status: 'succeeded', progress: 100, createdAt: minutesAgo(i + 1), updatedAt: minutesAgo(i + 1),
      inputSummary: `远页任务 ${i}`, outputAssetIds: [], filePath: i === 149 ? 'browser-session:old.png' : undefined,
    };
    assert.equal(await app.invoke('upsert_runtime_record', { kind: 'task', payload: task }), true);
  }
  await reload();
  await openPage('任务记录', '.task-history-panel');
  await waitText('.tasks-page .pagination-controls .record-count-hint', '1-30 / 150');
  await app.clickText('.tasks-page button', '末页');
  await waitText('.tasks-page .pagination-controls .record-count-hint', '121-150 / 150');

  const moved = path.join(work, 'found', 'task-149.png');
  mkdirSync(path.dirname(moved), { recursive: true });
  writeFileSync(moved, 'png');
  await withNativeDialog(() => clickInView('[data-task-id="task_beyond_149"] button[title="文件缺失或临时路径，重新定位"]'), (id) => typePath(moved, id), 'the file chooser');
  const [stored] = await waitFor(async () => {
    const list = await app.invoke('query_runtime_records', { options: { kind: 'task', id: 'task_beyond_149' } });
    return list[0]?.filePath === moved ? list : null;
  }, { message: 'the relocated task in the database' });
  assert.equal(stored.inputSummary, '远页任务 149');
  assert.equal(stored.metadata.previousFilePath, 'browser-session:old.png');

  await reload();
  await openPage('任务记录', '.task-history-panel');
  await app.clickText('.tasks-page button', '末页');
  await waitText('.tasks-page .pagination-controls .record-count-hint', '121-150 / 150');
  await waitFor(() => app.browser.execute(() => !!document.querySelector('[data-task-id="task_beyond_149"] button[title="打开文件位置"]')),
    { message: 'the relocated task shows its real file after the reload' });
  await app.screenshot('records-beyond-tasks');
});
