// The competitor-template tool in a real tool window against the loopback
// fake provider: pictures chosen through the file inputs, two rows sharing
// the default picture 1 generated together; the records in the database and
// in the main window; rows and results back after reopening.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { writePng } from '../lib/look.js';

const key = 'sk-e2e-template';
let app;
let fake;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const count = (selector) => inPage((s) => document.querySelectorAll(s).length, selector);
const records = (kind) => app.invoke('query_runtime_records', { options: { kind, limit: 50 } });

// A solid-colour PNG, so the pictures show in the screenshots.
const png = (file, colour, size) => writePng(path.join(work, file), colour, size);

// Chooses a file in a file input as the file chooser would.
async function chooseFile(selector, file) {
  const input = await app.browser.$(selector);
  await input.waitForExist({ timeout: 15000 });
  await input.addValue(file);
}

async function openTool() {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'competitor-template', title: 'QAVO · 竞品图套版' }), true);
  await app.switchTo('tool-competitor-template');
  await waitFor(() => present('.competitor-template-board .competitor-task-row'), { timeout: 20000, message: 'the competitor-template tool' });
}

before(async () => {
  fake = await startFakeProvider({ key });
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-template-'));
  app = await launchApp();
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await app.pointApimartAtFake(fake, key);
  await app.recordEvents(['runtime-task-updated', 'runtime-asset-created', 'runtime-tool-run-updated']);
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
    fake?.stop();
  }
});

test('two rows sharing the default picture 1, generated together; records; rows and results after reopening', async () => {
  await openTool();
  const product = png('商品.png', [214, 64, 64]);
  const first = png('竞品一.png', [64, 120, 214]);
  const second = png('竞品二.png', [64, 180, 110]);

  await chooseFile('input[aria-label="上传默认图一"]', product);
  await waitFor(async () => (await app.text('.competitor-default-source-name')) === '商品.png', { message: 'the default picture 1' });
  await app.clickText('.competitor-table-toolbar button', '新增一行');
  await app.clickText('.competitor-table-toolbar button', '填充图一');
  await waitFor(async () => (await count('.competitor-table-upload-cell.source .competitor-table-thumb')) === 2, { message: 'picture 1 in both rows' });
  await chooseFile('.competitor-task-row[data-row="1"] input[aria-label="上传图二竞品图"]', first);
  await chooseFile('.competitor-task-row[data-row="2"] input[aria-label="上传图二竞品图"]', second);
  await waitFor(async () => (await count('.competitor-table-upload-cell.template .competitor-table-thumb')) === 2, { message: 'picture 2 in both rows' });
  await app.type('.competitor-task-row[data-row="2"] textarea', '保留人物姿态');

  await app.clickText('.competitor-table-controls button', '批量生成');
  await waitFor(async () => (await count('.competitor-row-result.ready img')) === 2, { timeout: 90000, interval: 500, message: 'both rows generated' });
  assert.match(await app.text('.competitor-template-status'), /2\/2 行已具备两张图|第 \d 行已生成/);
  await app.screenshot('competitor-template-generated');

  // The fake provider: picture 1 uploaded once and sent first by both rows.
  const requests = await fake.requests();
  const uploads = requests.filter((r) => r.path === '/v1/uploads/images');
  assert.deepEqual(uploads.map((r) => r.multipart.parts.find((p) => p.name === 'file').filename).sort(), ['商品.png', '竞品一.png', '竞品二.png']);
  const productUrl = `/files/upload-${uploads.find((r) => r.multipart.parts.some((p) => p.filename === '商品.png')).id}.png`;
  const bodies = requests.filter((r) => r.path === '/v1/images/generations').map((r) => JSON.parse(Buffer.from(r.bodyBase64, 'base64').toString('utf8')));
  assert.equal(bodies.length, 2);
  for (const body of bodies) {
    assert.equal(body.image_urls.length, 2);
    assert.equal(new URL(body.image_urls[0]).pathname, productUrl);
    assert.ok(body.prompt.startsWith('任务：基于两张参考图生成一张竞品图套版结果。'), body.prompt);
  }
  assert.ok(bodies.some((b) => b.prompt.includes('用户补充要求：保留人物姿态')));

  // The database.
  const tasks = (await records('task')).filter((t) => t.toolId === 'competitor-template');
  assert.equal(tasks.length, 2);
  for (const task of tasks) {
    assert.equal(task.status, 'succeeded');
    assert.equal(task.progress, 100);
    assert.equal(task.metadata.managedByTool, true);
  }
  const assets = (await records('asset')).filter((a) => a.toolId === 'competitor-template');
  assert.deepEqual(assets.map((a) => a.title).sort(), ['竞品图套版-01', '竞品图套版-02']);
  for (const asset of assets) {
    assert.ok(existsSync(asset.filePath), asset.filePath);
    // Every row asks for the same base name; the host keeps both files apart.
    assert.match(path.basename(asset.filePath), /^竞品图套版-商品主图-01(-\d+)?\.png$/);
  }
  const runs = (await records('toolRun')).filter((r) => r.toolId === 'competitor-template');
  assert.deepEqual(runs.map((r) => r.status), ['succeeded', 'succeeded']);

  // The main window heard the tasks, pictures and runs.
  await app.closeToolWindow();
  await app.waitForEvents((list) =>
    tasks.every((t) => list.some((e) => e.event === 'runtime-task-updated' && e.payload.record?.id === t.id && e.payload.record.status === 'succeeded'))
    && list.filter((e) => e.event === 'runtime-asset-created' && e.payload.record?.toolId === 'competitor-template').length === 2
    && runs.every((r) => list.some((e) => e.event === 'runtime-tool-run-updated' && e.payload.record?.id === r.id && e.payload.record.status === 'succeeded')),
  'the records in the main window');

  // Reopened: the rows, their pictures and results are back.
  await openTool();
  assert.equal(await count('.competitor-task-row'), 2);
  assert.equal(await app.text('.competitor-default-source-name'), '商品.png');
  await waitFor(async () => (await count('.competitor-row-result.ready img')) === 2, { message: 'the restored results' });
  assert.equal(await count('.competitor-table-thumb img'), 4);
  assert.equal(await inPage(() => document.querySelector('.competitor-task-row[data-row="2"] textarea').value), '保留人物姿态');
  const taskLabels = await inPage(() => [...document.querySelectorAll('.competitor-result-task')].map((e) => e.textContent));
  assert.deepEqual(taskLabels.sort(), tasks.map((t) => `任务 ${t.id.slice(-8)}`).sort());
  await app.screenshot('competitor-template-reopened');
  await app.closeToolWindow();
});

test('closing the tool window while a row runs writes its task and tool run failed', async () => {
  await openTool();
  const known = new Set((await records('task')).map((t) => t.id));
  // A slow image task keeps the row running while the window closes.
  await fake.script([{ method: 'POST', path: '/v1/images/generations', delayMs: 8000, json: { code: 200, data: [{ task_id: 'slow-task' }] } }]);
  await app.clickText('.competitor-task-row[data-row="1"] .competitor-row-actions button', '重新生成');
  const running = await waitFor(async () => (await records('task')).find((t) => !known.has(t.id) && t.toolId === 'competitor-template' && t.status === 'running' && t.progress >= 18),
    { timeout: 20000, message: 'the row to run' });
  await app.closeToolWindow();
  const ended = await waitFor(async () => {
    const task = (await records('task')).find((t) => t.id === running.id);
    return task && task.status !== 'running' && task;
  }, { timeout: 15000, message: 'the interrupted task to be written' });
  assert.equal(ended.status, 'failed');
  assert.equal(ended.errorSummary, '工具窗口已关闭，生成已中断。');
  assert.equal(ended.metadata.managedByTool, true);
  const run = (await records('toolRun')).find((r) => r.id === ended.metadata.runId);
  assert.equal(run?.status, 'failed');
});
