// The marketing image tool in a real tool window against the loopback fake
// provider: text mode, two pictures, optimisation and caption from scripted
// JSON, generation; the records in the database and in the main window; the
// draft back after reopening.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appDataDir, launchApp, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';

const key = 'sk-e2e-marketing';
const brief = '夏季通勤防晒霜，主打清爽不油腻，画面干净高级';
const optimised = '防晒霜置于浅色大理石台面，清晨自然光，留出顶部留白';
const caption = '通勤党的夏日清爽感，一抹就走 #防晒 #通勤';

let app;
let fake;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

const chatAnswer = (content, delayMs = 0) => ({
  method: 'POST',
  path: '/v1/chat/completions',
  delayMs,
  json: { id: 'c', object: 'chat.completion', model: 'gpt-5.4-mini', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] },
});

async function openTool() {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'text-to-image', title: 'QAVO · 营销生图' }), true);
  await app.switchTo('tool-text-to-image');
  await waitFor(() => present('.marketing-image-board .marketing-textarea'), { timeout: 20000, message: 'the marketing tool' });
}

before(async () => {
  fake = await startFakeProvider({ key });
  app = await launchApp();
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await app.pointApimartAtFake(fake, key);
  await app.recordEvents(['runtime-task-updated', 'runtime-asset-created', 'runtime-tool-run-updated']);
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
  fake?.stop();
});

test('text mode, two pictures, optimisation and caption, generation, records and the draft', async () => {
  await openTool();
  assert.equal(await app.text('.marketing-mode-switch button.selected'), '文生图');

  await app.type('textarea[aria-label="卖点与画面要求"]', brief);
  await app.type('input[aria-label="数量"]', '2');
  await app.choose('select[aria-label="清晰度"]', '2K');
  await waitFor(async () => (await inPage(() => document.querySelectorAll('.marketing-result-slot').length)) === 2, { message: 'two result slots' })
    .catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage(() => [document.querySelector('input[aria-label="数量"]').value, document.querySelectorAll('.marketing-result-slot').length, document.querySelector('textarea').value, document.querySelector('.marketing-notice')?.textContent]))}`);
    });

  await fake.script([chatAnswer(JSON.stringify({ prompt: optimised })), chatAnswer(`好的：${JSON.stringify({ caption })}`)]);
  await app.clickText('button', '智能优化');
  await waitFor(async () => (await app.text('.marketing-image-brief')) === optimised, { message: 'the optimised text' });
  await app.clickText('button', '生成配文');
  await waitFor(async () => (await app.text('.marketing-caption-text')) === caption, { message: 'the caption' });
  const chats = (await fake.requests()).filter((r) => r.path === '/v1/chat/completions');
  assert.equal(chats.length, 2);
  const sent = JSON.parse(Buffer.from(chats[0].bodyBase64, 'base64').toString('utf8'));
  assert.deepEqual(sent.response_format, { type: 'json_object' });
  assert.equal(JSON.parse(sent.messages[1].content).userBrief, brief);

  await app.clickText('button', '生成图片');
  await waitFor(async () => (await app.text('.marketing-notice')) === '营销生图完成 2/2 张，结果已写入画廊。',
    { timeout: 90000, interval: 500, message: 'the finished run' });
  assert.equal(await inPage(() => document.querySelectorAll('.marketing-result-slot.ready img').length), 2);
  await app.screenshot('marketing-image-tool');

  const generations = (await fake.requests()).filter((r) => r.path === '/v1/images/generations');
  assert.equal(generations.length, 1);
  const body = JSON.parse(Buffer.from(generations[0].bodyBase64, 'base64').toString('utf8'));
  assert.equal(body.n, 2);
  assert.equal(body.resolution, '2K');
  assert.ok(body.prompt.startsWith('生成一张小红书可用的小红书营销图片。\n核心画面：防晒霜置于浅色大理石台面'), body.prompt);
  assert.equal(body.image_urls, undefined);

  // The database.
  const tasks = await app.invoke('query_runtime_records', { options: { kind: 'task', limit: 20 } });
  const task = tasks.find((t) => t.toolId === 'text-to-image');
  assert.ok(task, 'the task is stored');
  assert.equal(task.status, 'succeeded');
  assert.equal(task.progress, 100);
  assert.equal(task.outputAssetIds.length, 2);
  assert.equal(task.metadata.managedByTool, true);
  const assets = (await app.invoke('query_runtime_records', { options: { kind: 'asset', limit: 20 } })).filter((a) => a.taskId === task.id);
  assert.equal(assets.length, 2);
  for (const asset of assets) {
    assert.ok(existsSync(asset.filePath), asset.filePath);
    assert.equal(asset.prompt, undefined);
    assert.equal(asset.remoteUrl, undefined);
  }
  const runs = await app.invoke('query_runtime_records', { options: { kind: 'toolRun', limit: 20 } });
  const run = runs.find((r) => r.taskId === task.id);
  assert.equal(run?.status, 'succeeded');
  assert.equal(run.outputPayload.generatedCount, 2);

  // The main window heard the task, the pictures and the run.
  await app.closeToolWindow();
  const events = await app.waitForEvents((list) =>
    list.some((e) => e.event === 'runtime-task-updated' && e.payload.record?.id === task.id && e.payload.record.status === 'succeeded')
    && list.filter((e) => e.event === 'runtime-asset-created' && e.payload.record?.taskId === task.id).length === 2
    && list.some((e) => e.event === 'runtime-tool-run-updated' && e.payload.record?.id === run.id && e.payload.record.status === 'succeeded'),
  'the records in the main window');
  const progress = events.filter((e) => e.event === 'runtime-task-updated' && e.payload.record?.id === task.id).map((e) => e.payload.record.progress);
  assert.deepEqual(progress, [...progress].sort((x, y) => x - y), `progress never goes back: ${progress}`);

  // Reopened: the draft is back.
  await openTool();
  assert.equal(await inPage(() => document.querySelector('textarea[aria-label="卖点与画面要求"]').value), brief);
  assert.equal(await inPage(() => document.querySelector('input[aria-label="数量"]').value), '2');
  assert.equal(await inPage(() => document.querySelector('select[aria-label="清晰度"]').value), '2k');
  assert.equal(await inPage(() => document.querySelectorAll('.marketing-result-slot').length), 2);
  await app.screenshot('marketing-image-tool-reopened');
  await app.closeToolWindow();
});

test('a brief edited while 智能优化 runs keeps the seller\'s text: the late answer for the old brief is dropped', async () => {
  await openTool();
  await app.type('textarea[aria-label="卖点与画面要求"]', '旧需求：保温杯');
  await fake.reset();
  await fake.script([chatAnswer(JSON.stringify({ prompt: '优化后：保温杯画面' }), 2500)]);
  await app.clickText('button', '智能优化');
  await waitFor(async () => (await fake.requests()).some((r) => r.path === '/v1/chat/completions'), { message: 'the optimisation request' });
  await app.type('textarea[aria-label="卖点与画面要求"]', '新需求：防晒霜');
  assert.equal(await app.text('.marketing-notice'), '卖点与画面要求已修改，进行中的 AI 结果已忽略，可重新生成。');
  // Let the delayed answer arrive and be dropped.
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(await app.text('.marketing-image-brief'), '');
  assert.equal(await inPage(() => document.querySelector('textarea[aria-label="卖点与画面要求"]').value), '新需求：防晒霜');
  assert.equal(await app.text('.marketing-notice'), '卖点与画面要求已修改，进行中的 AI 结果已忽略，可重新生成。');
  await app.screenshot('marketing-image-late-optimisation-dropped');

  await app.clickText('button', '生成图片');
  await waitFor(async () => (await fake.requests()).some((r) => r.path === '/v1/images/generations'), { timeout: 30000, message: 'the generation request' });
  const generation = (await fake.requests()).find((r) => r.path === '/v1/images/generations');
  const prompt = JSON.parse(Buffer.from(generation.bodyBase64, 'base64').toString('utf8')).prompt;
  assert.ok(prompt.includes('核心画面：新需求：防晒霜'), prompt);
  assert.ok(!prompt.includes('保温杯'), prompt);
  await waitFor(async () => /^营销生图完成/.test(await app.text('.marketing-notice')), { timeout: 90000, interval: 500, message: 'the finished run' });
  await app.closeToolWindow();
});

// A real 1×1 picture, so the cards show one.
const onePixelPng = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('the gallery picker keeps the seller\'s choice when another window saves a picture meanwhile', async () => {
  // Inside the application's data folder: the page may show only files there.
  const dir = path.join(appDataDir(app.home), 'assets', 'e2e-picker');
  mkdirSync(dir, { recursive: true });
  const asset = (i) => ({
    id: `asset_e2e_picker_${i}`, taskId: 'task_e2e_picker', type: 'image', title: `画廊参考 ${i}`, uri: '', assetRole: 'final',
    toolId: 'main-image', filePath: path.join(dir, `p${i}.png`), createdAt: new Date(Date.now() - i * 60000).toISOString(),
  });
  for (const i of [1, 2]) {
    writeFileSync(asset(i).filePath, onePixelPng);
    assert.equal(await app.invoke('upsert_runtime_record', { kind: 'asset', payload: asset(i) }), true);
  }
  await openTool();
  await app.clickText('.marketing-mode-switch button', '图生图');
  await app.clickText('button', '从画廊选择');
  await waitFor(async () => (await inPage(() => [...document.querySelectorAll('.gallery-picker-card strong')].map((n) => n.textContent))).includes('画廊参考 2'), { message: 'the picker cards' })
    .catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await inPage(() => [document.querySelector('.gallery-picker-modal')?.textContent]))}`);
    });
  await app.click('.gallery-picker-card[title="画廊参考 2"]');
  assert.equal(await app.text('.gallery-picker-modal .modal-footer .primary-action'), '导入 1 张');

  // Another window saved a picture: this window's asset list changes and the tool re-renders.
  await inPage((record) => window.__QAVO_HOST__.emit('runtime-asset-created', { record, origin: 'tool' }), asset(3));
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await present('.gallery-picker-empty'), false);
  assert.equal(await app.text('.gallery-picker-modal .modal-footer .primary-action'), '导入 1 张');
  assert.equal(await app.text('.gallery-picker-card.selected strong'), '画廊参考 2');
  await app.screenshot('marketing-gallery-picker-kept');

  await app.click('.gallery-picker-modal .modal-footer .primary-action');
  await waitFor(async () => (await app.text('.marketing-notice')) === '已从画廊导入 1 张参考图。', { message: 'the import notice' });
  await app.closeToolWindow();
});

