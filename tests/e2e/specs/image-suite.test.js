// The image-set tool in a real tool window against the loopback fake
// provider: a product picture through the file input, a name, a scripted
// plan, the whole set; then the files, the records, the main window, a
// restart and the draft.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, sleep, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const key = 'sk-e2e-suite';
const plan = {
  strategyPlan: '## 套图策略\n主图讲轻薄透气，详情讲通勤场景',
  imageRecipes: [{ outputType: 'detail', index: 0, recipeId: 'detail-scene-open', title: '通勤开场' }],
};

let app;
let fake;
let home;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const records = (kind) => app.invoke('query_runtime_records', { options: { kind, limit: 50 } });
const onPath = async (prefix) => (await fake.requests()).filter((r) => r.path.startsWith(prefix));

async function openTool() {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'main-image', title: 'QAVO · 电商套图生成' }), true);
  await app.switchTo('tool-main-image');
  await waitFor(() => present('.image-suite-board .suite-dropzone'), { timeout: 20000, message: 'the image-set board' });
}

before(async () => {
  fake = await startFakeProvider({ key, taskPolls: 0 });
  home = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-home-'));
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await app.pointApimartAtFake(fake, key);
  await app.recordEvents(['runtime-task-updated', 'runtime-asset-created', 'runtime-tool-run-updated']);
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  fake?.stop();
});

test('a picture, a name, a scripted plan and the whole set', async () => {
  await openTool();
  const b = app.browser;

  // A real PNG from the fake, chosen through the file input.
  const picture = path.join(mkdtempSync(path.join(os.tmpdir(), 'qavo-suite-')), '防晒衣-正面.png');
  writeFileSync(picture, Buffer.from(await (await fetch(`${fake.origin}/files/product.png`)).arrayBuffer()));
  const input = await b.$('input.suite-file-input');
  await input.setValue(picture);
  await waitFor(() => present('.suite-reference-thumb img'), { message: 'the product picture' });
  await app.type('.suite-field-grid input', '防晒衣');

  await fake.script([{
    method: 'POST',
    path: '/v1/chat/completions',
    json: { id: 'c', object: 'chat.completion', model: 'gpt-5.4-mini', choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(plan) }, finish_reason: 'stop' }] },
  }]);
  await app.clickText('button', '选择模块');
  await app.clickText('.suite-plan-header-actions button', '智能优化策略');
  await waitFor(async () => (await app.text('.suite-plan-provider-status span')) === 'AI 模型策略', { timeout: 30000, message: 'the optimised plan' });
  assert.ok(await inPage(() => [...document.querySelectorAll('.suite-storyboard-card input')].some((i) => i.value === '通勤开场')), 'the plan\'s recipe title');
  await app.screenshot('image-suite-plan');
  await app.clickText('.modal-footer button', '保存策略');

  await app.click('.suite-config-actions .primary-action');
  await waitFor(async () => (await app.text('.suite-notice')) === '本次完成 6/6 张，成功图片已写入画廊。',
    { timeout: 90000, interval: 500, message: 'the finished set' });
  assert.equal(await inPage(() => document.querySelectorAll('.suite-slot-card.succeeded img').length), 6);
  assert.equal(await app.text('.suite-run-status strong'), '已生成 6/6 张');
  await app.screenshot('image-suite-finished');

  // The provider: one upload (the plan's, reused by the run), six tasks, six downloads without a key.
  assert.equal((await onPath('/v1/uploads/images')).length, 1);
  assert.equal((await onPath('/v1/images/generations')).length, 6);
  const downloads = (await onPath('/files/task_'));
  assert.equal(downloads.length, 6);
  for (const download of downloads) assert.equal(download.headers.find(([n]) => n.toLowerCase() === 'authorization'), undefined);

  // The database and the workspace.
  const task = (await records('task')).find((t) => t.toolId === 'main-image');
  assert.ok(task, 'the task is stored');
  assert.equal(task.status, 'succeeded');
  assert.equal(task.progress, 100);
  assert.equal(task.metadata.managedByTool, true);
  assert.equal(task.outputAssetIds.length, 6);
  const assets = (await records('asset')).filter((a) => a.taskId === task.id);
  assert.equal(assets.length, 6);
  const folder = path.join(appDataDir(home), 'assets', `generated-${new Date().toISOString().slice(0, 10)}`);
  for (const asset of assets) {
    assert.equal(path.dirname(asset.filePath), folder);
    assert.ok(existsSync(asset.filePath), asset.filePath);
  }
  const run = (await records('toolRun')).find((r) => r.id === task.metadata.runId);
  assert.equal(run?.status, 'succeeded');

  // The main window heard the task and the pictures; its queue left the task alone.
  await app.closeToolWindow();
  const events = await app.waitForEvents((list) =>
    list.some((e) => e.event === 'runtime-task-updated' && e.payload.record?.id === task.id && e.payload.record.status === 'succeeded')
    && list.filter((e) => e.event === 'runtime-asset-created' && e.payload.record?.taskId === task.id).length === 6,
  'the records in the main window');
  const progress = events.filter((e) => e.event === 'runtime-task-updated' && e.payload.record?.id === task.id).map((e) => e.payload.record.progress);
  assert.deepEqual(progress, [0, 8, 20, 36, 47, 59, 71, 82, 94, 100]);
  await sleep(3000);
  const later = (await records('task')).find((t) => t.id === task.id);
  assert.equal(later.updatedAt, task.updatedAt);
  assert.equal(later.status, 'succeeded');
});

test('after a restart the pictures are listed and the tool restores its draft', async () => {
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell after the restart' });
  const assets = (await records('asset')).filter((a) => a.toolId === 'main-image');
  assert.equal(assets.length, 6);
  for (const asset of assets) assert.ok(existsSync(asset.filePath), asset.filePath);

  // The gallery page lists them.
  await app.click('.nav-item[title="画廊"]');
  await waitFor(async () => {
    const shown = await inPage(() => [...document.querySelectorAll('.gallery-grid [data-asset-id]')].map((card) => card.getAttribute('data-asset-id')));
    return assets.every((asset) => shown.includes(asset.id));
  }, { timeout: 20000, message: 'the pictures on the gallery page' });
  await app.screenshot('image-suite-gallery');

  await openTool();
  assert.equal(await inPage(() => document.querySelector('.suite-field-grid input').value), '防晒衣');
  await waitFor(() => present('.suite-reference-thumb img'), { message: 'the restored picture' });
  const stored = await inPage(() => {
    const entry = Object.keys(localStorage).find((k) => localStorage.getItem(k)?.includes('"productImages"'));
    return entry ? JSON.parse(localStorage.getItem(entry)) : null;
  });
  assert.ok(stored, 'the draft is stored');
  const draft = stored.draft ?? stored;
  assert.equal(draft.productImages.length, 1);
  assert.ok(draft.productImages[0].remoteUrl.startsWith(`${fake.origin}/files/upload-`), draft.productImages[0].remoteUrl);
  assert.equal(draft.productImages[0].remoteProvider, 'apimart');
  await app.screenshot('image-suite-reopened');
  await app.closeToolWindow();
});

test('closing the tool window mid-run writes its task and tool run failed', async () => {
  await app.pointApimartAtFake(fake, key);
  await openTool();
  const before = new Set((await records('task')).map((t) => t.id));
  // Slow polls keep the run going until the window closes.
  await fake.script([{ path: '/v1/tasks/*', times: 200, delayMs: 1500, json: { data: { status: 'processing', progress: 20 } } }]);
  await app.click('.suite-config-actions .primary-action');
  const running = await waitFor(async () => {
    const task = (await records('task')).find((t) => !before.has(t.id) && t.toolId === 'main-image');
    return task && task.status === 'running' && task.progress >= 20 ? task : null;
  }, { timeout: 30000, message: 'the run to start' });
  await waitFor(async () => (await onPath('/v1/images/generations')).length >= 12, { timeout: 20000, message: 'the provider tasks' });
  await app.closeToolWindow();

  const ended = await waitFor(async () => {
    const task = (await records('task')).find((t) => t.id === running.id);
    return task?.status === 'failed' ? task : null;
  }, { timeout: 20000, message: 'the task written failed' }).catch(async (e) => {
    const task = (await records('task')).find((t) => t.id === running.id);
    throw new Error(`${e.message}: ${JSON.stringify({ status: task?.status, progress: task?.progress, error: task?.errorSummary, updated: task?.updatedAt, now: new Date().toISOString() })}`);
  });
  assert.equal(ended.errorSummary, '工具窗口已关闭，生成已中断。');
  assert.equal(ended.progress, 100);
  assert.equal(ended.metadata.managedByTool, true);
  assert.ok(ended.providerTaskIds.length > 0, 'the provider task ids are kept');
  const run = (await records('toolRun')).find((r) => r.id === running.metadata.runId);
  assert.equal(run?.status, 'failed');
  assert.equal(run.errorSummary, '工具窗口已关闭，生成已中断。');
});
