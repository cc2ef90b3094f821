// What sits at the edges of a box, at 1280×820 and 1024×640 in the real
// engine: content clear of a scrolling area's scrollbar, a clamped preview
// showing whole lines, a running task's id kept inside its result box, and a
// square diagnosis card exported through the real save dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifactsDir, launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { writePng } from '../lib/look.js';
import { savePath, withNativeDialog } from '../lib/native-dialogs.js';
import { paintedScrollbarLeft, sizeWindow } from '../lib/styles.js';

const key = 'sk-e2e-look-fit';
let app;
let fake;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

// A long analysis: the preview holds more lines than its clamp shows.
const analysis = [
  '## 1. 一句话结论',
  '- 当前售价覆盖商品成本、平台费和履约成本后仍有利润空间，可以小预算验证主图点击率和转化率，再决定是否放量。',
  '- 把广告费控制在后台保本 ROI 以内，每天复核点击率、转化率、退款率和库存周转，发现亏损立刻降价或停投。',
  '- 退款预留偏低，建议按近三十天真实退款率重新填写，避免利润被退款吃掉。',
  '- 竞品价格带集中在 49 到 69 元，当前定价处在中间，可以用赠品提升客单价。',
  '- 大促期间平台费率会变化，提前按活动规则重算一次再报名。',
  '- 物流成本按首重续重复核，偏远地区单独设置运费模板。',
].join('\n');

before(async () => {
  fake = await startFakeProvider({ key, models: ['gpt-5.4-mini', 'gpt-image-2'] });
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-look-fit-'));
  app = await launchApp({ home: makeHome() });
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell' });
  // Pictures go to APIMart at the fake; text to the default provider "fake".
  await app.pointApimartAtFake(fake, key);
  await app.announceFakeProvider(fake, key);
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
    fake?.stop();
  }
});

// The right edge of the first shown element matching `selector` (and holding
// `text`) against the inner edge of every scrolling area around it: the edge
// of its client box, which a scrollbar is not part of.
const edgeOf = (selector, text = '') => inPage((s, t) => {
  const el = [...document.querySelectorAll(s)].find((e) => e.offsetParent !== null && e.textContent.includes(t));
  if (!el) return null;
  el.scrollIntoView({ block: 'nearest' });
  const { right, top, bottom } = el.getBoundingClientRect();
  const limits = [{ name: 'window', edge: document.documentElement.clientWidth }];
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (!/auto|scroll/.test(style.overflowY)) continue;
    const box = p.getBoundingClientRect();
    limits.push({
      name: p.className || p.tagName,
      edge: box.left + p.clientLeft + p.clientWidth,
      scrolls: p.scrollHeight > p.clientHeight,
      scrollbar: p.offsetWidth - p.clientWidth - 2 * p.clientLeft,
      gutter: style.scrollbarGutter,
    });
  }
  return { right, middle: (top + bottom) / 2, limits };
}, selector, text);

// A failed check leaves no tool window behind for the next test.
async function inToolWindow(toolId, title, size, ready, check) {
  await app.switchTo('main');
  assert.equal(await app.invoke('open_tool_window', { toolId, title }), true);
  await app.switchTo(`tool-${toolId}`);
  try {
    await sizeWindow(app, ...size);
    await waitFor(() => present(ready), { timeout: 20000, message: `the ${toolId} tool` });
    await check();
  } finally {
    await app.switchTo(`tool-${toolId}`).then(() => app.closeToolWindow(), () => {});
  }
}

// Clear of every scrolling area's client edge, and of the scrollbar the
// engine paints over the nearest one.
async function assertClear(found, what) {
  assert.ok(found, `${what} is on the page`);
  for (const limit of found.limits) {
    assert.ok(found.right <= limit.edge + 0.5, `${what} ends at ${found.right}px, past the inner edge ${limit.edge}px of ${limit.name} (${JSON.stringify(limit)})`);
  }
  const area = found.limits.find((l) => l.scrolls);
  assert.ok(area, `${what} sits in a scrolling area: ${JSON.stringify(found.limits)}`);
  const scrollbar = await paintedScrollbarLeft(app, area.edge, found.middle);
  assert.ok(scrollbar < area.edge, `a scrollbar is drawn at the right edge of ${area.name}`);
  assert.ok(found.right <= scrollbar + 0.5, `${what} ends at ${found.right}px, under the scrollbar from ${scrollbar}px: ${JSON.stringify(found)}`);
}

for (const size of [[1280, 820], [1024, 640]]) {
  const label = size.join('×');

  test(`settings at ${label}: the provider status strip is clear of the scrollbar`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await app.click('.nav-item[title="系统设置"]');
    await app.clickText('.settings-tabs button', '模型与 API');
    await waitFor(() => present('.settings-health-strip') && present('.provider-settings-list'), { timeout: 20000, message: 'the settings page' });
    await assertClear(await edgeOf('.settings-health-strip > :last-child'), 'the last status tile');
    await app.screenshot(`look-fit-${label}-settings`);
  });

  test(`ROI calculator at ${label}: 复制摘要 clear of the scrollbar; the AI preview shows whole lines; a square card`, { timeout: 240_000 }, async () => {
    await inToolWindow('roi-calculator', 'QAVO · ROI / 利润计算器', size, '.roi-workbench .roi-single-panel', async () => {
      await app.type('.product-name-field input', '加厚不锈钢真空保温杯大容量户外运动水壶带茶隔滤网车载便携礼盒装');
      await app.type('[data-field="price"] input', '59');
      await app.type('[data-field="cost"] input', '18');
      await fake.script([{ path: '/v1/chat/completions', json: { choices: [{ message: { content: analysis } }] } }]);
      await app.clickText('.roi-ai-card button.roi-analyse-button', 'AI 分析');
      await waitFor(async () => /当前售价覆盖/.test((await app.text('.ai-analysis-preview')) ?? ''), { timeout: 30000, message: 'the AI preview' });
      await assertClear(await edgeOf('.roi-actions button', '复制摘要'), '复制摘要');

      const lines = await inPage(() => {
        const el = document.querySelector('.ai-analysis-preview');
        const box = el.getBoundingClientRect();
        const clipTop = box.top + el.clientTop;
        const clipBottom = clipTop + el.clientHeight;
        const range = document.createRange();
        range.selectNodeContents(el);
        const rects = [...range.getClientRects()].filter((r) => r.height > 0).map((r) => [r.top, r.bottom]);
        return { clipTop, clipBottom, rects, lineHeight: getComputedStyle(el).lineHeight, overflows: el.scrollHeight > el.clientHeight };
      });
      const detail = JSON.stringify(lines);
      assert.ok(lines.overflows, `the preview is clamped: ${detail}`);
      const cut = lines.rects.filter(([top, bottom]) => top < lines.clipBottom - 0.5 && bottom > lines.clipBottom + 0.5);
      assert.deepEqual(cut, [], `no line box crosses the clip: ${detail}`);
      const shown = (lines.clipBottom - lines.clipTop) / parseFloat(lines.lineHeight);
      assert.ok(Math.abs(shown - Math.round(shown)) < 0.01, `the clip is ${shown} lines high: ${detail}`);
      await inPage(() => document.querySelector('.ai-analysis-preview').scrollIntoView({ block: 'center' }));
      await app.screenshot(`look-fit-${label}-roi`);

      // The square card as a seller saves it.
      // The format select is see-through over its label: chosen as its change event would.
      await inPage(() => {
        const select = document.querySelector('select[title="选择诊断卡片导出格式"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'png-square');
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await waitFor(async () => (await inPage(() => [...document.querySelectorAll('.roi-export-value')].map((e) => e.textContent))).includes('PNG 方图'),
        { message: 'the square format' });
      const file = path.join(work, `card-square-${size.join('x')}`);  // typed by xdotool: plain ASCII
      await withNativeDialog(() => app.clickText('.roi-actions button', '诊断卡片'), (id) => savePath(file, id), 'the card save dialog');
      await waitFor(async () => (await app.text('.roi-action-notice')) === '诊断卡片已保存', { timeout: 45000, message: 'the saved card' });
      const png = readFileSync(`${file}.png`);
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1080, 1080]);
      copyFileSync(`${file}.png`, path.join(artifactsDir, `look-fit-${label}-card-square.png`));
    });
  });

  test(`competitor template at ${label}: a running task's id stays inside its result box, whole on hover`, { timeout: 180_000 }, async () => {
    await inToolWindow('competitor-template', 'QAVO · 竞品图套版', size, '.competitor-template-board .competitor-task-row', async () => {
      const source = await app.browser.$('input[aria-label="上传默认图一"]');
      await source.addValue(writePng(path.join(work, `商品-${label}.png`), [214, 64, 64], 320));
      await app.clickText('.competitor-table-toolbar button', '填充图一');
      const template = await app.browser.$('.competitor-task-row[data-row="1"] input[aria-label="上传图二竞品图"]');
      await template.addValue(writePng(path.join(work, `竞品-${label}.png`), [64, 120, 214], 320));
      await waitFor(async () => (await inPage(() => document.querySelectorAll('.competitor-task-row[data-row="1"] .competitor-table-thumb img').length)) === 2,
        { message: 'both pictures in row 1' });

      // The image task is held, so the row stays running while it is measured.
      const hold = `task-${label}`;
      await fake.script([{ method: 'POST', path: '/v1/images/generations', hold, json: { code: 200, data: [{ task_id: 'held-task' }] } }]);
      await app.clickText('.competitor-task-row[data-row="1"] .competitor-row-actions button', '生成');
      await waitFor(() => present('.competitor-row-result.running .competitor-result-task'), { timeout: 20000, message: 'the running row' });
      const fit = await inPage(() => {
        const task = document.querySelector('.competitor-row-result.running .competitor-result-task');
        const box = task.closest('.competitor-row-result').getBoundingClientRect();
        const own = task.getBoundingClientRect();
        return { text: task.textContent, title: task.title, left: own.left, right: own.right, boxLeft: box.left, boxRight: box.right,
          overflow: getComputedStyle(task).textOverflow };
      });
      await app.screenshot(`look-fit-${label}-competitor-running`);
      await fake.release(hold);
      assert.match(fit.text, /^task_/);
      assert.equal(fit.title, fit.text, 'the whole id on hover');
      assert.ok(fit.left >= fit.boxLeft && fit.right <= fit.boxRight, `the id spans ${fit.left}–${fit.right}px in a box of ${fit.boxLeft}–${fit.boxRight}px`);
      assert.equal(fit.overflow, 'ellipsis');
      await waitFor(() => present('.competitor-row-result:not(.running)'), { timeout: 90000, interval: 500, message: 'the row to end' });
    });
  });
}
