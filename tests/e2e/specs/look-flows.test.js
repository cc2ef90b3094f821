// What a new seller meets walking whole flows at 1280×820 and 1024×640,
// measured in the real engine: the gallery preview shows a picture of any
// shape whole and centred with its tiles' labels apart from their values and
// closes on Escape; a tasks page whose list scrolls is clean under axe-core;
// a failed image-set slot says why clear of its icon in at most two lines;
// the thumbnail's remove button is round.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appDataDir, launchApp, makeHome, startFakeProvider, stopDriver, waitFor } from '../lib/harness.js';
import { seedRecords, seriousViolations, writePng } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

const key = 'sk-e2e-look-flows';
// Long enough to need more than two lines in a slot.
const providerMessage = 'error sending request for url (http://127.0.0.1/v1/images/generations): client error (Connect): tcp connect error: Connection refused (os error 111)';

let app;
let fake;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

// Pictures of three shapes, newest first in the gallery: tall, wide, tiny.
const PICTURES = [['tall', [1080, 1920], [40, 90, 160]], ['wide', [1920, 540], [160, 90, 40]], ['tiny', [48, 48], [40, 160, 90]]];

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-look-flows-'));
  fake = await startFakeProvider({ key, taskPolls: 0 });
  const home = makeHome();
  app = await launchApp({ home });
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell' });
  const folder = path.join(appDataDir(home), 'assets', 'flows');
  mkdirSync(folder, { recursive: true });
  for (const [i, [name, size, colour]] of PICTURES.entries()) {
    const filePath = writePng(path.join(folder, `${name}.png`), colour, size);
    await app.invoke('upsert_runtime_record', { kind: 'asset', payload: {
      id: `asset_flow_${name}`, taskId: 'task_flow', type: 'image', title: `ROI 卡片 ${name}`, uri: '', assetRole: 'final',
      toolId: 'roi-calculator', toolName: 'ROI / 利润计算器', filePath, createdAt: minutesAgo(i / 10),
      width: size[0], height: size[1], productName: '防晒衣',
    } });
  }
  // Enough tasks for the tasks page's list to scroll at both sizes.
  for (let i = 0; i < 14; i += 1) {
    await app.invoke('upsert_runtime_record', { kind: 'task', payload: {
      id: `task_flow_${i}`, toolId: 'main-image', toolName: '电商套图生成', platformId: 'amazon', providerId: 'apimart',
      prompt: '防晒衣', status: 'succeeded', progress: 100, createdAt: minutesAgo(10 + i), updatedAt: minutesAgo(10 + i),
      inputSummary: `防晒衣套图 ${i + 1}`, outputAssetIds: [], durationMs: 42000,
    } });
  }
  await seedRecords(app, home);
  await app.pointApimartAtFake(fake, key);
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
    fake?.stop();
  }
});

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await app.text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => present(ready), { message: `content of ${label}` });
}

// The open preview's picture against its area, once the picture has loaded
// and laid out.
const previewFit = () => app.browser.executeAsync((done) => {
  const img = document.querySelector('.gallery-preview-media img');
  const measure = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const area = document.querySelector('.gallery-preview-media').getBoundingClientRect();
    const box = img.getBoundingClientRect();
    done({
      natural: [img.naturalWidth, img.naturalHeight],
      box: [box.width, box.height].map(Math.round),
      area: [area.width, area.height].map(Math.round),
      inside: box.left >= area.left - 0.5 && box.right <= area.right + 0.5 && box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5,
      offCentre: [Math.abs((box.left - area.left) - (area.right - box.right)), Math.abs((box.top - area.top) - (area.bottom - box.bottom))].map((d) => Math.round(d)),
      // The picture's shape is kept.
      shape: Math.abs(box.width / box.height - img.naturalWidth / img.naturalHeight),
    });
  }));
  if (img.complete && img.naturalWidth > 0) measure();
  else img.addEventListener('load', measure, { once: true });
});

// Each information tile: its label and its value as laid out.
const previewTiles = () => inPage(() => [...document.querySelectorAll('.gallery-preview-info .system-item')].map((tile) => {
  const label = tile.querySelector('span').getBoundingClientRect();
  const value = tile.querySelector('strong').getBoundingClientRect();
  return { label: tile.querySelector('span').textContent, apart: value.top >= label.bottom - 0.5 };
}));

for (const size of [[1280, 820], [1024, 640]]) {
  const label = size.join('×');

  test(`gallery preview at ${label}: tall, wide and tiny pictures whole and centred, labels apart from values, Escape closes it`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await openPage('画廊', '[data-asset-id="asset_flow_tall"]');
    for (const [name, [width, height]] of PICTURES) {
      // At the smaller size a card may sit below the grid's fold.
      await inPage((s) => document.querySelector(s).scrollIntoView({ block: 'center' }), `[data-asset-id="asset_flow_${name}"]`);
      await app.click(`[data-asset-id="asset_flow_${name}"] .asset-thumb-button`);
      await waitFor(() => present('.gallery-preview-media img'), { message: `the ${name} preview` });
      const fit = await previewFit();
      assert.deepEqual(fit.natural, [width, height], `${name}: the picture loaded`);
      assert.ok(fit.inside, `${name}: the picture leaves its area: ${JSON.stringify(fit)}`);
      assert.ok(fit.offCentre.every((d) => d <= 1), `${name}: the picture is off centre: ${JSON.stringify(fit)}`);
      assert.ok(fit.shape < 0.02, `${name}: the picture is distorted: ${JSON.stringify(fit)}`);
      if (name === 'tiny') {
        assert.deepEqual(fit.box, [width, height], 'a tiny picture keeps its own size');
      } else {
        // Scaled down until one side meets the area's side.
        const side = name === 'tall' ? 1 : 0;
        assert.ok(Math.abs(fit.box[side] - fit.area[side]) <= 1, `${name}: not scaled to fit: ${JSON.stringify(fit)}`);
      }
      if (name === 'tall') {
        const tiles = await previewTiles();
        assert.ok(tiles.length >= 9, JSON.stringify(tiles));
        assert.deepEqual(tiles.filter((t) => !t.apart), [], 'labels run into their values');
        await app.screenshot(`look-flows-${label}-preview-tall`);
      }
      await app.browser.keys(['Escape']);
      await waitFor(async () => !(await present('.gallery-preview-modal')), { message: `Escape closes the ${name} preview` });
    }
  });

  test(`tasks page at ${label}: the scrolling list takes the focus and axe-core finds nothing serious`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await openPage('任务记录', '[data-task-id="task_flow_0"]');
    const list = await inPage(() => {
      const el = document.querySelector('.task-record-list');
      return { scrolls: el.scrollHeight > el.clientHeight + 1, tabIndex: el.tabIndex, name: el.getAttribute('aria-label') };
    });
    assert.deepEqual(list, { scrolls: true, tabIndex: 0, name: '任务列表' });
    assert.deepEqual(await seriousViolations(app), []);
    await app.screenshot(`look-flows-${label}-tasks`);
  });
}

test('image-set tool at both sizes: a round remove button on the thumbnail; a failed slot says why clear of its icon in two lines at most', async () => {
  await fake.script([{ method: 'POST', path: '/v1/images/generations', times: 50, status: 400, json: { error: { message: providerMessage, type: 'invalid_request_error' } } }]);
  assert.equal(await app.invoke('open_tool_window', { toolId: 'main-image', title: 'QAVO · 电商套图生成' }), true);
  await app.switchTo('tool-main-image');
  await waitFor(() => present('.image-suite-board .suite-dropzone'), { timeout: 20000, message: 'the image-set board' });
  const input = await app.browser.$('input.suite-file-input');
  await input.setValue(writePng(path.join(work, 'product.png'), [214, 64, 64], 200));
  await waitFor(() => present('.suite-reference-thumb img'), { message: 'the product picture' });
  await app.type('.suite-field-grid input', '防晒衣');
  await app.click('.suite-config-actions .primary-action');
  await waitFor(() => inPage(() => document.querySelectorAll('.suite-slot-card.failed').length > 0
    && !document.querySelector('.suite-slot-card.queued, .suite-slot-card.running')), { timeout: 60000, interval: 500, message: 'the failed slots' });

  for (const size of [[1280, 820], [1024, 640]]) {
    await sizeWindow(app, ...size);
    const remove = await inPage(() => {
      const box = document.querySelector('.suite-reference-thumb button').getBoundingClientRect();
      return [Math.round(box.width), Math.round(box.height)];
    });
    assert.equal(remove[0], remove[1], `the remove button is ${remove.join(' × ')}`);

    const slot = await inPage(() => {
      const card = document.querySelector('.suite-slot-card.failed');
      card.scrollIntoView({ block: 'center' });
      const reason = card.querySelector('.suite-slot-error');
      const icon = card.querySelector('.slot-placeholder svg').getBoundingClientRect();
      const box = reason.getBoundingClientRect();
      const lineHeight = parseFloat(getComputedStyle(reason).lineHeight);
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const pills = [...card.querySelectorAll('.suite-slot-order, .suite-slot-status, .suite-slot-ratio')].map((p) => p.getBoundingClientRect());
      return {
        clearOfIcon: !overlaps(box, icon),
        clearOfPills: pills.every((p) => !overlaps(box, p)),
        lines: Math.round(box.height / lineHeight),
        cut: reason.scrollHeight > reason.clientHeight + 1,
        title: reason.title,
        text: reason.textContent,
      };
    });
    assert.ok(slot.clearOfIcon, `the reason covers the icon: ${JSON.stringify(slot)}`);
    assert.ok(slot.clearOfPills, `the reason covers a pill: ${JSON.stringify(slot)}`);
    assert.equal(slot.lines, 2, JSON.stringify(slot));
    assert.ok(slot.cut, 'the long reason is cut at two lines');
    assert.ok(slot.title.includes('Connection refused (os error 111)'), `the title holds the whole reason: ${slot.title}`);
    assert.equal(slot.title, slot.text);
    await app.screenshot(`look-flows-${size.join('×')}-failed-slot`);
  }
  await app.closeToolWindow();
});

test('gallery: 打开 on a picture the desktop cannot show keeps the picture on show and says why', async () => {
  await app.switchTo('main');
  await sizeWindow(app, 1280, 820);
  await openPage('画廊', '[data-asset-id="asset_flow_wide"]');
  const card = '[data-asset-id="asset_flow_wide"]';
  await app.click(`${card} button[title="在文件管理器中定位"]`);
  // This session's bus has no file manager; a desktop that has one shows the folder instead.
  const revealed = async () => (await app.invoke('query_runtime_records', { options: { kind: 'log', query: 'gallery.asset_revealed', limit: 5 } }))
    .some((l) => l.event === 'gallery.asset_revealed');
  await waitFor(async () => (await present('.gallery-footer .record-open-notice')) || revealed(), { message: 'the open to finish' });
  const shown = await inPage((s) => {
    const el = document.querySelector(s);
    return { missing: el.classList.contains('missing-file'), picture: !!el.querySelector('img'), notice: document.querySelector('.record-open-notice')?.textContent ?? null };
  }, card);
  assert.equal(shown.missing, false, 'an existing file is not marked missing');
  assert.equal(shown.picture, true);
  if (shown.notice !== null) assert.match(shown.notice, /^无法打开文件位置：\S/);
  await app.screenshot('look-flows-1280×820-open-failed');
});
