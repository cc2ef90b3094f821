// The profit and ROI calculator in its own tool window of the real
// application, against the loopback fake provider: inputs, AI analysis,
// history, card and report exports through the real save dialog, a failed
// analysis, the draft across a reopen and the history across a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, sleep, startFakeProvider, stopDriver, visibleWindows, waitFor } from '../lib/harness.js';
import { focusWindow, newDialog } from '../lib/native-dialogs.js';

const key = 'sk-e2e-roi';
const answer = [
  '## 1. 一句话结论',
  '- 可小预算验证：先用两组主图素材测试点击率和转化',
  '## 2. 关键指标判断',
  '- 净利润为正，利润率处于可投放区间，注意退款率变化',
].join('\n');

let app;
let fake;
let home;
let work;

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const records = (kind) => app.invoke('query_runtime_records', { options: { kind, limit: 50 } });

before(async () => {
  fake = await startFakeProvider({ key });
  home = makeHome();
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-roi-'));
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  // The start-up save writes the first snapshot, which the provider set-up extends.
  await waitFor(async () => (await app.invoke('load_tool_window_bootstrap_state')).preferences?.defaultProviderId,
    { message: 'the first shell-state save' });
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
    if (fake) fake.stop();
  }
});


async function openCalculator() {
  await app.switchTo('main');
  assert.equal(await app.invoke('open_tool_window', { toolId: 'roi-calculator', title: 'QAVO · ROI / 利润计算器' }), true);
  await app.switchTo('tool-roi-calculator');
  await waitFor(() => present('.roi-workbench .roi-single-panel'), { message: 'the calculator' });
}

const notice = () => app.text('.roi-action-notice');

// Rendering and saving a card can take long on a busy machine; a failure
// says which notice the page showed instead.
async function noticeSays(text) {
  let last;
  await waitFor(async () => (last = await notice()) === text, { timeout: 45000 })
    .catch(() => { throw new Error(`the notice "${text}" did not show; last: ${JSON.stringify(last)}`); });
}

// Clicks a button that opens the native save dialog, waits for the dialog and runs `drive` with its id.
async function withSaveDialog(buttonText, drive) {
  const before = new Set(visibleWindows());
  await app.clickText('.roi-actions button', buttonText);
  const id = await newDialog(before, `${buttonText} save dialog`).catch(async (error) => {
    // Say how far the export got: a rare time-out in the full run left no trace.
    throw new Error(`${error.message}; notice: ${JSON.stringify(await notice().catch(() => null))}`);
  });
  try {
    await drive(id);
    await waitFor(() => !visibleWindows().includes(id), { message: 'the dialog to close' });
  } finally {
    if (visibleWindows().includes(id) && focusWindow(id)) xdotool('key', 'Escape');
  }
}

// Replaces the chooser's name with a whole path and accepts.
async function typePath(file, id) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '20', file);
    await sleep(400);
    xdotool('key', 'Return');
    // A busy machine can take seconds to close an accepted chooser.
    const closed = await waitFor(() => !visibleWindows().includes(id), { timeout: 5000 })
      .then(() => true, () => false);
    if (closed) return;
    xdotool('key', 'Escape');
    await sleep(300);
    if (!focusWindow(id)) return;
  }
}

function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('an analysis from typed inputs lands in the history, the main window and the database', async () => {
  await app.announceFakeProvider(fake, key);
  await app.recordEvents(['runtime-roi-history-updated']);
  await openCalculator();

  await app.type('.product-name-field input', '保温杯 E2E');
  await app.type('[data-field="price"] input', '059');
  assert.equal(await inPage(() => document.querySelector('[data-field="price"] input').value), '59');
  await app.type('[data-field="cost"] input', '18');
  await app.type('[data-field="shipping"] input', '6');
  await waitFor(async () => (await app.text('.roi-primary-result strong')) === '35', { message: 'the net profit' });

  await fake.script([{ path: '/v1/chat/completions', json: { choices: [{ message: { content: answer } }] } }]);
  await app.clickText('.roi-ai-card button.roi-analyse-button', 'AI 分析');
  await waitFor(() => present('.roi-history-card.is-new'), { message: 'the new history card' });
  assert.match(await app.text('.roi-history-card.is-new'), /保温杯 E2E[\s\S]*E2E 文本/);
  assert.match(await app.text('.ai-analysis-preview'), /可小预算验证/);
  // The same date-time form as every other page, whatever the engine's locale.
  assert.match(await app.text('.roi-ai-status'), /最近请求：\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
  await app.screenshot('roi-calculator-analysed');
  await app.clickText('.roi-ai-card button', '展开阅读');
  await waitFor(() => present('.ai-reader-modal'), { message: 'the reader' });
  assert.match(await app.text('.ai-reader-modal .reader-output'), /净利润为正/);
  await app.screenshot('roi-calculator-reader');
  await app.click('.ai-reader-modal button[aria-label="关闭 AI 阅读窗口"]');
  await waitFor(async () => !(await present('.ai-reader-modal')), { message: 'the reader to close' });

  const [saved] = await records('roiHistory');
  assert.equal(saved.productName, '保温杯 E2E');
  assert.equal(saved.providerId, 'fake');
  assert.equal(saved.modelName, 'gpt-4o-mini');
  assert.equal(saved.aiAnalysis, answer);
  assert.equal(saved.roiResult.netProfit, 35);
  assert.equal(saved.roiResult.roi, null); // +∞ (no ad spend) crosses as null
  const runs = await records('toolRun');
  assert.ok(runs.some((r) => r.id === `toolrun_${saved.id}` && r.status === 'succeeded'));

  await app.switchTo('main');
  await app.waitForEvents((events) => events.some((e) => e.payload?.record?.id === saved.id), 'the history event in the main window');
  await app.switchTo('tool-roi-calculator');
});

test('a card goes through the save dialog into the gallery; a cancelled dialog records nothing', async () => {
  const chosen = path.join(work, 'my-card');
  await withSaveDialog('诊断卡片', (id) => typePath(chosen, id));
  await noticeSays('诊断卡片已保存');
  assert.deepEqual(pngSize(`${chosen}.png`), [1080, 1920]);

  const exportsDir = path.join(appDataDir(home), 'assets', 'exports-roi');
  const copies = readdirSync(exportsDir).filter((f) => f.startsWith('qavo-roi-card-'));
  assert.equal(copies.length, 1, copies.join(','));
  assert.deepEqual(pngSize(path.join(exportsDir, copies[0])), [1080, 1920]);

  const assets = await waitFor(async () => {
    const list = (await records('asset')).filter((a) => a.source === 'export');
    return list.length === 1 && list;
  }, { message: 'the gallery asset' });
  assert.equal(assets[0].assetRole, 'export');
  assert.equal(assets[0].toolId, 'roi-calculator');
  assert.ok(assets[0].filePath.startsWith(exportsDir), assets[0].filePath);
  const tasks = await records('task');
  const task = tasks.find((t) => t.id === assets[0].taskId);
  assert.ok(task, 'the export task');
  assert.equal(task.filePath, `${chosen}.png`);
  assert.equal(task.status, 'succeeded');
  assert.equal((await records('roiHistory'))[0].cardExportName, `${chosen}.png`);

  await withSaveDialog('诊断卡片', async () => { xdotool('key', 'Escape'); });
  await noticeSays('已取消保存');
  await sleep(500);
  assert.equal((await records('asset')).filter((a) => a.source === 'export').length, 1);
  assert.equal(readdirSync(exportsDir).filter((f) => f.startsWith('qavo-roi-card-')).length, 1);
});

test('the full report is saved at the chosen path', async () => {
  const chosen = path.join(work, 'my-report');
  await withSaveDialog('完整报告', (id) => typePath(chosen, id));
  await noticeSays('完整报告已导出');
  const html = readFileSync(`${chosen}.html`, 'utf8');
  assert.ok(html.startsWith('<!doctype html>'));
  assert.ok(html.includes('保温杯 E2E ROI 完整分析'));
  assert.ok(html.includes('可小预算验证'));
  assert.equal((await records('roiHistory'))[0].pdfExportName, `${chosen}.html`);
});

test('a scripted 401 shows the failure box and adds no record', async () => {
  await fake.script([{ path: '/v1/chat/completions', status: 401, json: { error: { message: 'Invalid API key', code: 'invalid_api_key' } } }]);
  await app.clickText('.roi-ai-card button.roi-analyse-button', 'AI 分析');
  await waitFor(() => present('.ai-analysis-output.error'), { message: 'the failure box' });
  const box = await app.text('.ai-analysis-output.error');
  assert.match(box, /^AI 分析失败/);
  assert.match(box, /Provider 鉴权失败：AI 分析调用失败：HTTP 401/);
  assert.match(box, /状态码：401/);
  assert.match(await app.text('.ai-analysis-preview'), /可小预算验证/); // the earlier analysis stays
  await app.screenshot('roi-calculator-failed');
  assert.equal((await records('roiHistory')).length, 1);
});

test('closing and reopening the tool brings the draft back', async () => {
  await app.closeToolWindow();
  await openCalculator();
  await waitFor(async () => (await inPage(() => document.querySelector('.product-name-field input').value)) === '保温杯 E2E',
    { message: 'the draft product name' });
  assert.equal(await inPage(() => document.querySelector('[data-field="price"] input').value), '59');
  assert.match(await app.text('.ai-analysis-preview'), /可小预算验证/);
});

test('after a restart the history is still there; a deleted record leaves its tool run', async () => {
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .sidebar'), { message: 'the main shell' });
  await openCalculator();
  await waitFor(() => present('.roi-history-card'), { message: 'the stored history card' });
  assert.match(await app.text('.roi-history-card'), /保温杯 E2E/);
  await app.screenshot('roi-calculator-restarted');
  await inPage(() => document.querySelector('.roi-history-panel').scrollIntoView());
  await app.screenshot('roi-calculator-history');
  await app.clickText('.roi-history-card button', '查看详情');
  await waitFor(() => present('.roi-history-detail-modal'), { message: 'the history detail' });
  await app.screenshot('roi-calculator-history-detail');
  await app.click('.roi-history-detail-modal button[aria-label="关闭历史详情"]');
  await app.clickText('.roi-single-panel .mode-switch button', '多 SKU');
  await waitFor(() => present('.batch-roi-panel .comparison-row'), { message: 'the multi-SKU panel' });
  await app.screenshot('roi-calculator-multi');
  await app.clickText('.batch-roi-panel .mode-switch button', '单 SKU');

  const [record] = await records('roiHistory');
  await app.clickText('.roi-history-card button', '删除');
  await app.clickText('.roi-history-card button', '确认删除');
  await waitFor(async () => (await records('roiHistory')).length === 0, { message: 'the record to go' });
  await waitFor(() => present('.roi-history-list .empty'), { message: 'the empty history' });
  assert.ok((await records('toolRun')).some((r) => r.id === `toolrun_${record.id}`));
});

test('an analysis answering after a platform change stays out of the new platform\'s form', async () => {
  await app.switchTo('main');
  await app.announceFakeProvider(fake, key);
  await openCalculator();
  const late = '## 1. 一句话结论\n- 延迟回复：按旧平台口径的分析';
  await fake.script([{ path: '/v1/chat/completions', hold: 'late-analysis', json: { choices: [{ message: { content: late } }] } }]);
  const before = await inPage(() => document.querySelector('.roi-platform-select select').value);
  const other = await inPage(() => [...document.querySelector('.roi-platform-select select').options].find((o) => !o.selected).textContent);
  const chats = async () => (await fake.requests()).filter((r) => r.path === '/v1/chat/completions').length;
  const sent = await chats();
  await app.clickText('.roi-ai-card button.roi-analyse-button', 'AI 分析');
  await waitFor(async () => (await chats()) > sent, { message: 'the analysis request' });
  await app.choose('.roi-platform-select select', other);
  // The answer arrives after the change.
  await fake.release('late-analysis');
  await waitFor(async () => (await records('roiHistory')).length === 1, { timeout: 15000, message: 'the stored analysis' });
  await sleep(500);
  const [saved] = await records('roiHistory');
  assert.equal(saved.platformId, before);
  assert.equal(saved.aiAnalysis, late);
  assert.notEqual(await inPage(() => document.querySelector('.roi-platform-select select').value), before);
  const card = (await app.text('.roi-ai-card')) ?? '';
  assert.ok(!card.includes('延迟回复'), `the old platform's analysis is not on the new form: ${card}`);
  assert.equal(await present('.ai-analysis-preview'), false);
  assert.equal(await present('.roi-history-card.is-new'), false);
  await app.screenshot('roi-calculator-late-analysis-dropped');
});
