// What a seller sees at 1280×820 and 1024×640, measured in the real engine:
// controls at their heights and colours, dialogs and empty states where they
// belong, and no list scrolling in a strip lower than one of its rows.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seedRecords, writePng } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

let app;
let work;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'qavo-e2e-look-layout-'));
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

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await app.text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => present(ready), { message: `content of ${label}` });
}

async function openTool(toolId, title, ready, [width, height]) {
  assert.equal(await app.invoke('open_tool_window', { toolId, title }), true);
  await app.switchTo(`tool-${toolId}`);
  await sizeWindow(app, width, height);
  await waitFor(() => present(ready), { timeout: 20000, message: `the ${toolId} tool` });
}

// Height, background and whether the text fits, of every visible select and
// text input inside `scope`.
const controlsOf = (scope) => inPage((s) => [...document.querySelectorAll(`${s} select, ${s} input[type="search"], ${s} input:not([type])`)]
  .filter((el) => el.offsetParent !== null)
  .map((el) => ({ tag: el.tagName.toLowerCase(), height: Math.round(el.getBoundingClientRect().height), background: getComputedStyle(el).backgroundColor })), scope);

// A list that scrolls on its own shows at least one whole item.
const nestedStrips = (pairs) => inPage((list) => list.flatMap(([listSel, itemSel]) => {
  const el = document.querySelector(listSel);
  const item = el?.querySelector(itemSel);
  if (!el || !item) return [`${listSel}: missing`];
  const scrolls = el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);
  return scrolls && el.clientHeight < item.getBoundingClientRect().height ? [`${listSel}: ${el.clientHeight}px for a ${Math.round(item.getBoundingClientRect().height)}px row`] : [];
}), pairs);

for (const size of [[1280, 820], [1024, 640]]) {
  const label = size.join('×');

  test(`record pages at ${label}: filter controls 38px and white; no list in a strip lower than a row; the gallery's empty state where the grid starts`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    for (const [page, ready, bar] of [['画廊', '.asset-card', '.gallery-filter-bar'], ['任务记录', '.task-record-card', '.task-filter-bar'],
      ['系统日志', '.log-row', '.log-toolbar']]) {
      await openPage(page, ready);
      const controls = await controlsOf(bar);
      assert.ok(controls.some((c) => c.tag === 'select'), `${page} has dropdowns`);
      for (const c of controls) assert.deepEqual({ height: c.height, background: c.background }, { height: 38, background: 'rgb(255, 255, 255)' }, `${page} ${c.tag}`);
    }
    assert.deepEqual(await nestedStrips([['.log-list', '.log-row']]), []);
    await openPage('任务记录', '.task-record-card');
    assert.deepEqual(await nestedStrips([['.task-record-list', '.task-record-card']]), []);
    // A failed task's explanation wraps its tags to more lines: the card
    // grows to show them all, none cut off at its foot.
    const failed = await app.browser.executeAsync((done) => {
      const card = document.querySelector('.task-record-card.failed');
      card.scrollIntoView({ block: 'center' });
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const tags = card.querySelector('.task-tag-row');
        done({ card: [card.scrollHeight, card.clientHeight], tags: [tags.scrollHeight, tags.clientHeight], hint: !!card.querySelector('.task-error-hint') });
      }));
    });
    assert.ok(failed.hint, 'the failed task shows its suggestion');
    assert.ok(failed.card[0] <= failed.card[1] + 1 && failed.tags[0] <= failed.tags[1] + 1,
      `the failed task's card cuts its content: ${JSON.stringify(failed)}`);
    await openPage('画廊', '.asset-card');
    assert.deepEqual(await nestedStrips([['.gallery-grid', '.asset-card']]), []);
    await app.screenshot(`look-layout-${label}-gallery`);

    await app.type('.gallery-page input[type="search"]', '没有这样的素材');
    await waitFor(() => present('.gallery-page .empty'), { message: 'the no-match state' });
    const gap = await inPage(() => document.querySelector('.gallery-page .empty').getBoundingClientRect().top
      - document.querySelector('.gallery-grid').getBoundingClientRect().top);
    assert.ok(gap >= 0 && gap <= 12, `the no-match state starts ${gap}px below the grid's top`);
    await app.type('.gallery-page input[type="search"]', '');
  });

  test(`home at ${label}, sidebar expanded: the dashboard reaches the window's foot and scrolls its status tiles fully into view`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await openPage('首页', '.home-status-row');
    if (await present('.app-shell.sidebar-collapsed')) await app.click('.sidebar-toggle');
    await waitFor(() => inPage(() => !document.querySelector('.app-shell.sidebar-collapsed')), { message: 'the expanded sidebar' });
    const fit = await inPage(() => new Promise((resolve) => {
      const dashboard = document.querySelector('.home-dashboard');
      dashboard.scrollTop = dashboard.scrollHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const box = dashboard.getBoundingClientRect();
        const workspace = document.querySelector('.workspace');
        const foot = workspace.getBoundingClientRect().bottom - parseFloat(getComputedStyle(workspace).paddingBottom);
        const tiles = document.querySelector('.home-status-row').getBoundingClientRect();
        resolve({ gapToFoot: Math.round(foot - box.bottom), tilesInside: tiles.bottom <= box.bottom + 1 && tiles.bottom <= innerHeight });
      }));
    }));
    assert.deepEqual(fit, { gapToFoot: 0, tilesInside: true });
    await app.screenshot(`look-layout-${label}-home-expanded`);
  });

  test(`buttons at ${label}: enabled, disabled and destructive look apart; the log detail closes with a plain button`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await openPage('系统日志', '.log-row');
    const looks = await inPage(() => {
      const look = (el) => { const s = getComputedStyle(el); return `${s.backgroundColor} ${s.boxShadow} ${s.color}`; };
      const buttons = [...document.querySelectorAll('.log-toolbar button')];
      const enabled = buttons.find((b) => b.classList.contains('secondary-action') && !b.disabled);
      const danger = buttons.find((b) => b.classList.contains('danger-action') && !b.disabled);
      const disabled = document.createElement('button');
      disabled.className = 'secondary-action';
      disabled.disabled = true;
      enabled.parentElement.append(disabled);
      const result = { enabled: look(enabled), danger: look(danger), disabled: look(disabled) };
      disabled.remove();
      return result;
    });
    assert.notEqual(looks.enabled, looks.danger, 'an export and the destructive clear');
    assert.notEqual(looks.enabled, looks.disabled, 'an enabled and a disabled action');

    await app.click('.log-row');
    await waitFor(() => present('.log-detail-modal'), { message: 'the log detail' });
    const close = await app.element('.log-detail-modal .modal-footer button', '关闭');
    assert.equal(await close.getAttribute('class'), 'secondary-action');
    await app.click('.log-detail-modal button[aria-label="关闭"]');

    // The settings accent's soft colour is all but the disabled grey.
    await openPage('系统设置', '.settings-tabs');
    const settings = await inPage(() => {
      // Both made before they are shown: a state change would be read mid-transition.
      const [on, off] = [false, true].map((disabled) => {
        const b = document.createElement('button');
        b.className = 'secondary-action';
        b.disabled = disabled;
        document.querySelector('.settings-content').append(b);
        return b;
      });
      const look = (el) => { const st = getComputedStyle(el); return `${st.backgroundColor} ${st.boxShadow} ${st.color}`; };
      const result = { on: look(on), off: look(off) };
      on.remove();
      off.remove();
      return result;
    });
    assert.notEqual(settings.on, settings.off);
  });

  test(`storage folders at ${label}: eight paths cut in their middle, each last folder shown whole`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);
    await openPage('系统设置', '.settings-tabs');
    await app.clickText('.settings-tabs button', '本地存储');
    await waitFor(() => present('.storage-path-grid .path-cut'), { timeout: 20000, message: 'the folder tiles' });
    const tiles = await inPage(() => [...document.querySelectorAll('.storage-path-grid .storage-tile')].map((t) => {
      const tail = t.querySelector('.path-cut-tail');
      return { tail: tail?.textContent, whole: tail ? tail.scrollWidth <= tail.clientWidth : false, title: t.querySelector('strong').title };
    }));
    assert.equal(tiles.length, 8);
    assert.ok(tiles.every((t) => t.whole && t.title.endsWith(t.tail)), JSON.stringify(tiles));
    assert.equal(new Set(tiles.map((t) => t.tail)).size, 8, JSON.stringify(tiles));
    await app.screenshot(`look-layout-${label}-storage`);
  });

  test(`image tools at ${label}: the name field at its height, readable slot pills, a centred preview with dark controls`, async () => {
    await openTool('custom-product-image', 'QAVO · 定制类产品生图', '.print-flow-main', size);
    const name = await inPage(() => Math.round(document.querySelector('.print-flow-main input[aria-label="产品名称"]').getBoundingClientRect().height));
    assert.equal(name, 38);
    await app.closeToolWindow();

    await openTool('main-image', 'QAVO · 电商套图生成', '.suite-slot-card', size);
    // A card with a picture is an enabled button: its pills must not take the button's white text.
    const pills = await inPage(() => {
      const card = document.querySelector('.suite-slot-card');
      card.disabled = false;
      const read = (s) => { const st = getComputedStyle(card.querySelector(s)); return [st.color, st.backgroundColor]; };
      const result = { status: read('.suite-slot-status'), ratio: read('.suite-slot-ratio') };
      card.disabled = true;
      return result;
    });
    for (const [which, [colour]] of Object.entries(pills)) assert.notEqual(colour, 'rgb(255, 255, 255)', which);

    const input = await app.browser.$('input.suite-file-input');
    await input.setValue(writePng(path.join(work, `a-${label}.png`), [214, 64, 64], 200));
    await input.setValue(writePng(path.join(work, `b-${label}.png`), [64, 120, 214], 200));
    // The tool's draft may keep the pictures of an earlier window.
    await waitFor(async () => (await inPage(() => document.querySelectorAll('.suite-reference-thumb img').length)) >= 2, { message: 'two pictures' });
    await app.click('.suite-reference-thumb');
    await waitFor(() => present('.image-preview-modal img'), { message: 'the preview' });
    const preview = await inPage(() => new Promise((resolve) => requestAnimationFrame(() => {
      const modal = document.querySelector('.image-preview-modal').getBoundingClientRect();
      const img = document.querySelector('.image-preview-modal img').getBoundingClientRect();
      const controls = ['.image-preview-close', '.image-preview-nav.previous', '.image-preview-nav.next'].map((s) => {
        const st = getComputedStyle(document.querySelector(s));
        return st.backgroundColor !== 'rgb(255, 255, 255)' && st.color === 'rgb(255, 255, 255)';
      });
      resolve({ offset: Math.round(Math.abs((img.top + img.bottom) / 2 - (modal.top + modal.bottom) / 2)), controls });
    })));
    assert.ok(preview.offset <= 2, `the picture sits ${preview.offset}px off the dialog's middle`);
    assert.deepEqual(preview.controls, [true, true, true], 'dark controls with white icons');
    await app.screenshot(`look-layout-${label}-preview`);
    await app.browser.keys(['Escape']);
    await app.closeToolWindow();
  });
}
