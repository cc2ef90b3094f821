// The image tools at 1280×820 and 1024×640, measured in the real engine: the
// image-set work area keeps at least half the window with every readiness
// chip whole; the custom-product drop zones hold their pictures and leave
// every button visible and clickable; a failed result slot says why in whole
// lines, two at most, the rest on hover.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { seriousViolations, writePng } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

const key = 'sk-e2e-look-tool-fit';
const providerMessage = 'error sending request for url (http://127.0.0.1/v1/images/generations): client error (Connect): tcp connect error: Connection refused (os error 111)';
const sizes = [[1280, 820], [1024, 640]];

let app;
let fake;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

before(async () => {
  fake = await startFakeProvider({ key, models: ['gpt-5.4-mini', 'gpt-image-2'] });
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-look-tool-fit-'));
  app = await launchApp({ home: makeHome() });
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell' });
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

async function inToolWindow(toolId, title, ready, check) {
  await app.switchTo('main');
  assert.equal(await app.invoke('open_tool_window', { toolId, title }), true);
  await app.switchTo(`tool-${toolId}`);
  try {
    await waitFor(() => present(ready), { timeout: 20000, message: `the ${toolId} tool` });
    await check();
  } finally {
    await app.switchTo(`tool-${toolId}`).then(() => app.closeToolWindow(), () => {});
  }
}

// Each element matching `selector` inside `scope`, scrolled into view: whether
// its box lies inside the scope's box and whether a click at its centre lands
// on it (or inside it) rather than on something drawn over it.
const reachableIn = (scope, selector) => inPage((sc, s) => [...document.querySelectorAll(sc)].flatMap((zone) => [...zone.querySelectorAll(s)].map((el) => {
  el.scrollIntoView({ block: 'center' });
  const z = zone.getBoundingClientRect();
  const b = el.getBoundingClientRect();
  const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  return {
    what: `${zone.dataset.kind ?? zone.className}: ${(el.getAttribute('aria-label') || el.textContent || el.tagName).trim()}`,
    inside: b.left >= z.left - 0.5 && b.right <= z.right + 0.5 && b.top >= z.top - 0.5 && b.bottom <= z.bottom + 0.5,
    onTop: !!hit && (hit === el || el.contains(hit)),
    box: [b.left, b.top, b.right, b.bottom].map(Math.round),
    zone: [z.left, z.top, z.right, z.bottom].map(Math.round),
    hit: hit ? `${hit.tagName.toLowerCase()}.${hit.className}` : null,
  };
})), scope, selector);

test('image-set tool at both sizes: the work area has at least half the window and every readiness chip is whole', async () => {
  await inToolWindow('main-image', 'QAVO · 电商套图生成', '.image-suite-board .suite-readiness-list li', async () => {
    // Two product pictures wrap to a second row of the strip at the smaller size.
    const input = await app.browser.$('input.suite-file-input');
    for (const [name, colour] of [['正面.png', [214, 64, 64]], ['背面.png', [64, 120, 214]]]) {
      if (await inPage((n) => [...document.querySelectorAll('.suite-reference-thumb')].some((t) => t.title === n), name)) continue;
      await input.setValue(writePng(path.join(work, name), colour, 320));
    }
    await waitFor(async () => (await inPage(() => document.querySelectorAll('.suite-reference-thumb img').length)) >= 2,
      { message: 'the product pictures' });
    for (const size of sizes) {
      const label = size.join('×');
      await sizeWindow(app, ...size);
      const fit = await inPage(() => {
        const main = document.querySelector('.image-suite-main').getBoundingClientRect();
        const list = document.querySelector('.suite-readiness-list');
        const box = list.getBoundingClientRect();
        const chips = [...list.querySelectorAll('li')].map((li) => {
          const b = li.getBoundingClientRect();
          const name = li.querySelector('b');
          return {
            name: name.textContent,
            inside: b.left >= box.left - 0.5 && b.right <= box.left + list.clientLeft + list.clientWidth + 0.5 && b.bottom <= box.top + list.clientTop + list.clientHeight + 0.5,
            nameWhole: name.scrollWidth <= name.clientWidth,
          };
        });
        return { work: main.height, window: innerHeight, listScrolls: list.scrollWidth > list.clientWidth || list.scrollHeight > list.clientHeight, chips };
      });
      const detail = JSON.stringify(fit);
      assert.ok(fit.work >= fit.window / 2, `at ${label} the work area is ${fit.work}px of a ${fit.window}px window: ${detail}`);
      assert.ok(fit.chips.some((c) => c.name === '生成数量'), detail);
      assert.deepEqual(fit.chips.filter((c) => !c.inside || !c.nameWhole), [], `cut chips at ${label}: ${detail}`);
      assert.equal(fit.listScrolls, false, `the chips need no scrollbar at ${label}: ${detail}`);
      // The pictures scroll inside their zone; the field below stays uncovered.
      const zone = await inPage(() => {
        const dropzone = document.querySelector('.suite-dropzone.has-files');
        dropzone.scrollIntoView({ block: 'start' });
        const z = dropzone.getBoundingClientRect();
        const s = dropzone.querySelector('.suite-reference-strip').getBoundingClientRect();
        const name = document.querySelector('input[placeholder="请输入产品名称"]');
        const n = name.getBoundingClientRect();
        const hit = document.elementFromPoint(n.left + 8, n.top + n.height / 2);
        return {
          stripInside: s.top >= z.top - 0.5 && s.bottom <= z.bottom + 0.5 && s.left >= z.left - 0.5 && s.right <= z.right + 0.5,
          nameOnTop: hit === name || name.contains(hit),
          zone: [z.top, z.bottom].map(Math.round), strip: [s.top, s.bottom].map(Math.round),
        };
      });
      assert.ok(zone.stripInside && zone.nameOnTop, `the pictures spill out of their zone at ${label}: ${JSON.stringify(zone)}`);
      await app.screenshot(`look-tool-fit-${label}-suite`);
    }
  });
});

test('custom-product tool, 基础品定制, at both sizes: the pictures stay in their zones, every button visible and clickable', { timeout: 120_000 }, async () => {
  await inToolWindow('custom-product-image', 'QAVO · 定制类产品生图', '.custom-product-board', async () => {
    await app.clickText('.custom-flow-tab-list button', '基础品定制');
    await waitFor(() => present('.basic-flow-main input[data-kind="pattern"]'), { message: 'the basic flow' });
    // A tall picture and a wide one: each must keep inside its zone.
    await (await app.browser.$('input[type="file"][data-kind="basic-product"]')).addValue(writePng(path.join(work, '杯子.png'), [214, 64, 64], 400));
    await (await app.browser.$('input[type="file"][data-kind="pattern"]')).addValue(writePng(path.join(work, '图案.png'), [64, 120, 214], 400));
    await waitFor(async () => (await inPage(() => document.querySelectorAll('.basic-flow-main .custom-dropzone.filled img').length)) === 2, { message: 'both pictures' });

    for (const size of sizes) {
      const label = size.join('×');
      await sizeWindow(app, ...size);
      const pictures = await reachableIn('.basic-flow-main .custom-dropzone.filled', 'img');
      assert.equal(pictures.length, 2);
      assert.deepEqual(pictures.filter((p) => !p.inside), [], `a picture spills out of its zone at ${label}: ${JSON.stringify(pictures)}`);
      const buttons = await reachableIn('.basic-flow-main .custom-dropzone.filled', 'button');
      assert.deepEqual(buttons.map((b) => b.what.split(': ')[1]).sort(), ['从画廊', '从画廊', '替换', '替换', '移除图片', '移除图片'].sort());
      assert.deepEqual(buttons.filter((b) => !b.inside || !b.onTop), [], `buttons out of their zone or covered at ${label}: ${JSON.stringify(buttons)}`);
      // The labels above and below the zones stay in sight.
      const labels = await reachableIn('.basic-flow-main .custom-flow-card', '.custom-reference-head strong, .custom-field-grid label > span');
      assert.ok(labels.some((l) => l.what.endsWith('产品名称')), JSON.stringify(labels));
      assert.deepEqual(labels.filter((l) => !l.onTop), [], `labels covered at ${label}: ${JSON.stringify(labels)}`);
      await inPage(() => document.querySelector('.basic-flow-main .custom-dropzone.filled').scrollIntoView({ block: 'start' }));
      await app.screenshot(`look-tool-fit-${label}-custom-zones`);
    }
    assert.deepEqual(await seriousViolations(app), []);
  });
});

test('custom-product tool at both sizes: a failed result slot says why in two whole lines at most, the whole text on hover', { timeout: 120_000 }, async () => {
  await fake.script([{ method: 'POST', path: '/v1/images/generations', times: 50, status: 400, json: { error: { message: providerMessage, type: 'invalid_request_error' } } }]);
  await inToolWindow('custom-product-image', 'QAVO · 定制类产品生图', '.custom-product-board', async () => {
    await app.clickText('.custom-flow-tab-list button', '基础品定制');
    await waitFor(() => present('.basic-flow-main input[data-kind="pattern"]'), { message: 'the basic flow' });
    // The draft may keep the pictures of the window before.
    if (!(await present('.basic-flow-main .custom-dropzone.filled[data-kind]'))) {
      for (const [kind, colour] of [['basic-product', [214, 64, 64]], ['pattern', [64, 120, 214]]]) {
        if (await present(`.custom-reference-field[data-kind="${kind}"] .custom-dropzone.filled`)) continue;
        await (await app.browser.$(`input[type="file"][data-kind="${kind}"]`)).addValue(writePng(path.join(work, `${kind}.png`), colour, 200));
      }
    }
    await waitFor(async () => (await inPage(() => document.querySelectorAll('.basic-flow-main .custom-dropzone.filled img').length)) === 2, { message: 'both pictures' });
    await app.type('.basic-flow-main input[aria-label="产品名称"]', '定制马克杯');
    await app.type('.basic-flow-main textarea[aria-label="定制要求"]', 'Logo 放在正面中间');
    await inPage(() => {
      const run = [...document.querySelectorAll('.basic-flow-main button')].find((b) => b.textContent === '生成定制效果');
      run.classList.add('e2e-run');
      run.scrollIntoView({ block: 'center' });
    });
    await app.click('.basic-flow-main button.e2e-run');
    await waitFor(() => inPage(() => document.querySelectorAll('.basic-result-grid .custom-preview-slot.failed').length > 0
      && !document.querySelector('.basic-result-grid .custom-preview-slot.running')), { timeout: 60000, interval: 500, message: 'the failed slots' })
      .catch(async (error) => {
        const seen = await inPage(() => ({ notice: document.querySelector('.custom-notice')?.textContent, slots: [...document.querySelectorAll('.basic-result-grid .custom-preview-slot')].map((e) => e.className) }));
        throw new Error(`${error.message}: ${JSON.stringify(seen)}; requests ${JSON.stringify((await fake.requests()).map((r) => r.path))}`);
      });

    for (const size of sizes) {
      const label = size.join('×');
      await sizeWindow(app, ...size);
      const slot = await inPage(() => {
        const card = document.querySelector('.basic-result-grid .custom-preview-slot.failed');
        card.scrollIntoView({ block: 'center' });
        const reason = card.querySelector('.custom-slot-error');
        const style = getComputedStyle(reason);
        const box = reason.getBoundingClientRect();
        const own = card.getBoundingClientRect();
        const lineHeight = parseFloat(style.lineHeight);
        const range = document.createRange();
        range.selectNodeContents(reason);
        const clipBottom = box.top + reason.clientTop + reason.clientHeight;
        const cutLines = [...range.getClientRects()].filter((r) => r.height > 0 && r.top < clipBottom - 0.5 && r.bottom > clipBottom + 0.5).length;
        return {
          lines: reason.clientHeight / lineHeight,
          cutLines,
          scrollsItself: /auto|scroll/.test(style.overflowY),
          clamped: reason.scrollHeight > reason.clientHeight + 1,
          clamp: style.webkitLineClamp,
          inside: box.top >= own.top && box.bottom <= own.bottom,
          title: reason.title,
          text: reason.textContent,
        };
      });
      const detail = JSON.stringify(slot);
      assert.equal(slot.scrollsItself, false, `the reason scrolls by itself: ${detail}`);
      assert.equal(slot.cutLines, 0, `a line is cut through: ${detail}`);
      assert.ok(Math.abs(slot.lines - Math.round(slot.lines)) < 0.05 && Math.round(slot.lines) >= 1 && Math.round(slot.lines) <= 2, `the reason shows ${slot.lines} lines: ${detail}`);
      assert.ok(slot.clamped && slot.clamp === '2', `the long reason ends with "…" after two lines: ${detail}`);
      assert.ok(slot.inside, `the reason stays in its slot: ${detail}`);
      assert.equal(slot.title, slot.text, 'the whole reason on hover');
      assert.match(slot.title, /Connection refused \(os error 111\)/);
      await app.screenshot(`look-tool-fit-${label}-custom-failed`);
    }
  });
});
