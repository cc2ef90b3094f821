// The automated look: every page, every tool window and the main dialogs at
// 1280×820 and 1024×640, with a few records present, checked by axe-core in
// the real engine. No "serious" or "critical" violation may remain; every
// view leaves a screenshot <artifacts>/look-<size>-<view>.png to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifactsDir, launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seedRecords, seriousViolations, writePng } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

let app;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

const TOOLS = [
  ['roi-calculator', 'QAVO · ROI / 利润计算器', '.roi-workbench'],
  ['main-image', 'QAVO · 电商套图生成', '.image-suite-board'],
  ['custom-product-image', 'QAVO · 定制类产品生图', '.standalone-tool-body'],
  ['competitor-template', 'QAVO · 竞品图套版', '.competitor-template-board'],
  ['text-to-image', 'QAVO · 营销生图', '.standalone-tool-body'],
  ['text-to-video', 'QAVO · 文生视频', '.preview-board'],
  ['image-to-video', 'QAVO · 图生视频', '.preview-board'],
];

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-look-'));
  const home = makeHome();
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell' });
  await seedRecords(app, home);
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
  }
});

// Checks the current window as it is now: collects its serious and critical
// violations under `name` and writes its screenshot.
// A dialog view is checked inside the dialog: the page behind it had its own look.
async function look(found, size, name, dialog = null) {
  await app.screenshot(`look-${size}-${name}`);
  const violations = await seriousViolations(app, dialog);
  if (violations.length > 0) found[name] = violations;
}

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await app.text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => present(ready), { message: `content of ${label}` });
}

// Closes a dialog with its close button (the one labelled `label`).
async function closeDialog(selector, label = '关闭') {
  await app.click(`${selector} button[aria-label="${label}"]`);
  await waitFor(async () => !(await present(selector)), { message: `${selector} to close` });
}

async function lookAtMainWindow(found, size) {
  await openPage('首页', '.marketing-calendar-panel');
  await look(found, size, 'home');
  await app.click('.calendar-day:not(.muted) .calendar-date-button');
  await waitFor(() => present('.calendar-day-modal'), { message: 'the calendar day dialog' });
  await look(found, size, 'home-day-dialog', '.calendar-day-modal');
  await closeDialog('.calendar-day-modal', '关闭当天事项');

  await openPage('verar', '.tool-grid .tool-card');
  await look(found, size, 'tools');

  await openPage('画廊', '.gallery-category-bar');
  await waitFor(() => present('.asset-card'), { message: 'the gallery cards' });
  await look(found, size, 'gallery');
  await app.click('[data-asset-id="asset_look_0"] .asset-thumb-button');
  await waitFor(() => present('.gallery-preview-modal'), { message: 'the gallery preview' });
  await look(found, size, 'gallery-preview', '.gallery-preview-modal');
  await closeDialog('.gallery-preview-modal');
  await app.type('.gallery-page input[type="search"]', '没有这样的素材');
  await waitFor(async () => !(await present('.asset-card')), { message: 'the no-match state' });
  await look(found, size, 'gallery-no-match');
  await app.type('.gallery-page input[type="search"]', '');

  await openPage('任务记录', '.task-record-card');
  await look(found, size, 'tasks');

  await openPage('系统日志', '.log-row');
  await look(found, size, 'logs');
  await app.click('.log-row');
  await waitFor(() => present('.log-detail-modal'), { message: 'the log detail' });
  await look(found, size, 'logs-detail', '.log-detail-modal');
  await closeDialog('.log-detail-modal');

  await openPage('系统设置', '.settings-tabs');
  for (const [tab, ready] of [['模型与 API', '.provider-settings-list'], ['Agent 中心', '.settings-content section'],
    ['桌面端偏好', '.settings-content section'], ['本地存储', '.storage-path-grid']]) {
    await app.clickText('.settings-tabs button', tab);
    await waitFor(() => present(ready), { timeout: 20000, message: `settings ${tab}` });
    await look(found, size, `settings-${tab.replace(/\s+/g, '')}`);
  }
}

async function lookAtToolWindows(found, size, width, height) {
  for (const [toolId, title, ready] of TOOLS) {
    assert.equal(await app.invoke('open_tool_window', { toolId, title }), true);
    await app.switchTo(`tool-${toolId}`);
    await sizeWindow(app, width, height);
    await waitFor(() => present(ready), { timeout: 20000, message: `the ${toolId} tool` });
    await look(found, size, `tool-${toolId}`);

    if (toolId === 'main-image') {
      // Two product pictures: the preview shows its previous/next controls.
      const input = await app.browser.$('input.suite-file-input');
      await input.setValue(writePng(path.join(work, '正面.png'), [214, 64, 64], 320));
      await input.setValue(writePng(path.join(work, '背面.png'), [64, 120, 214], 320));
      await waitFor(async () => (await inPage(() => document.querySelectorAll('.suite-reference-thumb img').length)) === 2,
        { message: 'the product pictures' });
      await app.click('.suite-reference-thumb');
      await waitFor(() => present('.image-preview-modal'), { message: 'the picture preview' });
      await look(found, size, 'tool-main-image-preview', '.image-preview-modal');
      await app.browser.keys(['Escape']);
      await waitFor(async () => !(await present('.image-preview-modal')), { message: 'the preview to close' });
      await app.clickText('button', '选择模块');
      await waitFor(() => present('.suite-plan-modal'), { message: 'the plan dialog' });
      await look(found, size, 'tool-main-image-plan', '.suite-plan-modal');
      await closeDialog('.suite-plan-modal');
    }
    if (toolId === 'competitor-template') {
      const input = await app.browser.$('input[aria-label="上传默认图一"]');
      await input.addValue(writePng(path.join(work, '商品.png'), [64, 180, 110], 320));
      await app.clickText('.competitor-table-toolbar button', '填充图一');
      await app.click('.competitor-table-upload-cell.source .competitor-table-thumb img');
      await waitFor(() => present('.image-preview-modal'), { message: 'the picture preview' });
      await look(found, size, 'tool-competitor-template-preview', '.image-preview-modal');
      await app.browser.keys(['Escape']);
      await waitFor(async () => !(await present('.image-preview-modal')), { message: 'the preview to close' });
    }
    await app.closeToolWindow();
  }
}

for (const [width, height] of [[1280, 820], [1024, 640]]) {
  const size = `${width}x${height}`;
  test(`no serious or critical finding in any view at ${width}×${height}`, { timeout: 600_000 }, async () => {
    await app.switchTo('main');
    await sizeWindow(app, width, height);
    const found = {};
    await lookAtMainWindow(found, size);
    await lookAtToolWindows(found, size, width, height);
    await app.switchTo('main');
    writeFileSync(path.join(artifactsDir, `look-${size}-findings.json`), JSON.stringify(found, null, 2));
    const brief = Object.fromEntries(Object.entries(found).map(([view, list]) => [view, list.map((v) => ({ ...v, targets: v.targets.slice(0, 6) }))]));
    assert.deepEqual(brief, {}, JSON.stringify(brief, null, 2));
  });
}
