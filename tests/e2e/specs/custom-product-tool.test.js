// The custom-product image tool in a real tool window against the loopback
// fake provider: the print flow's preview, 4K and background scene driven
// through the tool's widgets; the records in the database and in the main
// window; and the draft back after the window is opened again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const KEY = 'sk-e2e-custom-7d41';
const TOOL = 'custom-product-image';
const WINDOW = `tool-${TOOL}`;

let app;
let fake;
let origin;

before(async () => {
  fake = await startFakeProvider({ key: KEY, taskPolls: 0 });
  origin = fake.origin;
  app = await launchApp({ home: makeHome() });
  // APIMart pointed at the fake with its key, through the settings page as a user would.
  const active = '.active-api-shell';
  await app.click('.nav-item[title="系统设置"]');
  await app.waitForText('.page-workspace h2', '模型与 API 设置');
  await app.type(`${active} .provider-base-url`, fake.base);
  await app.waitForText(`${active} .active-api-base`, fake.base);
  await app.type(`${active} .secret-input input`, KEY);
  await app.clickText(`${active} button`, '保存 Key');
  await app.waitForText(`${active} .provider-key-state`, '已保存 Key');
  // Tool windows start from the saved shell state.
  await waitFor(async () => {
    const boot = await app.invoke('load_tool_window_bootstrap_state');
    return boot.keyPresence?.apimart === true && boot.providers.find((p) => p.id === 'apimart')?.baseURL === fake.base;
  }, { message: 'the saved provider and key presence' });
  await app.recordEvents(['runtime-task-updated', 'runtime-asset-created', 'runtime-tool-run-updated']);
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  fake?.stop();
});

async function openTool() {
  assert.equal(await app.invoke('open_tool_window', { toolId: TOOL, title: '定制类产品生图' }), true);
  await app.switchTo(WINDOW);
  await app.browser.$('.custom-product-board').waitForDisplayed({ timeout: 20000 });
}

const slotState = (id) => app.browser.execute((s) => {
  const el = document.querySelector(`.custom-preview-slot[data-slot-id^="${s}"]`);
  return el ? el.className : null;
}, id);

async function waitReady(id, notice) {
  await waitFor(async () => /\bready\b/.test((await slotState(id)) ?? ''), {
    timeout: 60000,
    message: `slot ${id} ready (notice: ${await app.text('.custom-notice')})`,
  });
  assert.equal(await app.text('.custom-notice'), notice);
}

test('print flow: preview, 4K and a background scene in the tool window', async () => {
  await openTool();
  const checks = await app.browser.execute(() => [...document.querySelectorAll('.custom-flow-check')].map((e) => [e.querySelector('strong').textContent, e.className.includes('ready')]));
  assert.deepEqual(checks, [['专用 Agent', false], ['系统配置', true], ['本地存储', true]]);

  // A real picture from the fake's file route, chosen through the cell's file input.
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qavo-custom-'));
  const picture = path.join(dir, '地垫.png');
  writeFileSync(picture, Buffer.from(await (await fetch(`${origin}/files/mat.png`)).arrayBuffer()));
  const input = await app.browser.$('input[type="file"][data-kind="print-product"]');
  await input.addValue(picture);
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.custom-single-thumb img')), { message: 'the picture in its cell' });
  assert.equal(await app.text('.custom-notice'), '产品图片已更新。');

  await app.type('input[aria-label="产品名称"]', '定制地垫');
  await app.clickText('button', '生成白底预览');
  await waitReady('print-preview', '白底预览已生成，结果已写入画廊。');
  await app.click('button[title="生成4K 高清图"]');
  await waitReady('print-4k', '4K 高清图已生成，结果已写入画廊。');
  await app.click('button[title="生成带背景图"]');
  await waitReady('印刷品带背景图-1-', '带背景图已生成，结果已写入画廊。');
  await app.screenshot('custom-product-print-flow');

  // What the provider was sent: one upload; the 4K step got the preview's address.
  const list = await fake.requests();
  assert.equal(list.filter((r) => r.path === '/v1/uploads/images').length, 1);
  const bodies = list.filter((r) => r.path === '/v1/images/generations').map((r) => JSON.parse(Buffer.from(r.bodyBase64, 'base64').toString('utf8')));
  assert.equal(bodies.length, 3);
  assert.match(bodies[0].prompt, /^任务模式：print_preview。产品名称：定制地垫。/);
  assert.deepEqual(bodies[1].image_urls.length, 1);
  assert.notDeepEqual(bodies[1].image_urls, bodies[0].image_urls);
  assert.match(bodies[2].prompt, /^任务模式：background_extend。/);
});

test('the records reach the database and the main window', async () => {
  await app.switchTo('main');
  const tasks = await app.invoke('query_runtime_records', { options: { kind: 'task' } });
  const ours = tasks.filter((t) => t.toolId === TOOL);
  assert.deepEqual(ours.map((t) => [t.inputSummary, t.status, t.progress]).sort(), [
    ['定制地垫 · 4K 高清', 'succeeded', 100],
    ['定制地垫 · 带背景图 · 1 张', 'succeeded', 100],
    ['定制地垫 · 白底预览', 'succeeded', 100],
  ]);
  assert.ok(ours.every((t) => t.platformId === 'custom-product' && t.metadata.managedByTool === true));
  const runs = (await app.invoke('query_runtime_records', { options: { kind: 'toolRun' } })).filter((r) => r.toolId === TOOL);
  assert.deepEqual(runs.map((r) => r.status), ['succeeded', 'succeeded', 'succeeded']);
  const assets = (await app.invoke('query_runtime_records', { options: { kind: 'asset' } })).filter((a) => a.toolId === TOOL);
  assert.deepEqual(assets.map((a) => a.title).sort(), ['定制地垫-4K 高清图', '定制地垫-印刷品带背景图 · 随机背景效果', '定制地垫-白底正视图预览']);
  for (const asset of assets) assert.ok(existsSync(asset.filePath), asset.filePath);

  // The main window heard every finished task and run, and every new picture.
  const taskIds = new Set(ours.map((t) => t.id));
  const runIds = new Set(runs.map((r) => r.id));
  // A sync event carries { record, origin }.
  const finished = (list, event, ids) => new Set(list.filter((e) => e.event === event && ids.has(e.payload?.record?.id) && e.payload.record.status === 'succeeded').map((e) => e.payload.record.id));
  await app.waitForEvents((list) => finished(list, 'runtime-task-updated', taskIds).size === 3
    && finished(list, 'runtime-tool-run-updated', runIds).size === 3
    && list.filter((e) => e.event === 'runtime-asset-created' && e.payload?.record?.toolId === TOOL).length === 3,
  'task, run and asset events in the main window').catch(async (e) => {
    const seen = await app.recorded();
    throw new Error(`${e.message}: ${JSON.stringify(seen.map((x) => [x.event, x.payload?.record?.id, x.payload?.record?.status])).slice(0, 1500)}`);
  });
  // …and applied them: the home page counts the three new pictures.
  await app.click('.nav-item[title="首页"]');
  await waitFor(async () => (await app.browser.execute(() => [...document.querySelectorAll('.readiness-item .readiness-text')]
    .map((e) => e.textContent))).includes('本地存储3 个素材'), { message: 'the home page to count the pictures' });
});

test('reopening the tool brings the draft back', async () => {
  assert.equal(await app.invoke('close_tool_windows'), true);
  await waitFor(async () => (await app.invoke('list_open_tool_windows')).length === 0, { message: 'tool window closed' });
  await openTool();
  assert.equal(await app.browser.$('input[aria-label="产品名称"]').getValue(), '定制地垫');
  for (const id of ['print-preview', 'print-4k', '印刷品带背景图-1-']) assert.match((await slotState(id)) ?? '', /\bready\b/, id);
  await waitFor(() => app.browser.execute(() => [...document.querySelectorAll('.custom-preview-slot.ready img, .custom-single-thumb img')]
    .every((img) => img.complete && img.naturalWidth > 0)), { message: 'the restored pictures to load' });
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.custom-preview-slot.ready img').length), 3);
  await app.screenshot('custom-product-reopened');
});
