// Page and tool styles as the real engine computes them: the calendar's today
// cell, task and log states, the window-size rules of the shell and pages, the
// one animation, and screenshots of every page at the usual and the smallest
// window size.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, sleep, stopDriver, waitFor } from '../lib/harness.js';
import { insideWindow, layoutOf, paintedColour, sizeWindow } from '../lib/styles.js';

let app;
const present = (selector) => app.browser.execute((s) => !!document.querySelector(s), selector);
const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await app.text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => present(ready), { message: `content of ${label}` });
}

before(async () => {
  app = await launchApp();
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell' });
  // One failed task and one warning log, read by the pages at start-up.
  await app.invoke('upsert_runtime_record', { kind: 'task', payload: {
    id: 'task_style_failed', toolId: 'main-image', toolName: '电商套图生成', platformId: 'amazon', providerId: 'apimart',
    prompt: 'style', status: 'failed', progress: 40, createdAt: minutesAgo(3), updatedAt: minutesAgo(2),
    inputSummary: '样式检查任务', outputAssetIds: [], errorSummary: 'Invalid API Key',
  } });
  assert.equal(await app.invoke('append_runtime_logs', { entries: [
    { id: 'log_style_warning', level: 'warning', category: 'app', scope: '样式检查', event: 'style.warning',
      message: '样式检查的警告日志', createdAt: minutesAgo(1) },
  ] }), true);
  await app.browser.refresh();
  await app.waitForHost();
  await waitFor(() => present('.app-shell .topbar h1'), { message: 'the shell after reload' });
});

after(async () => {
  try {
    if (app) assert.equal(await app.quit(), '0');
  } finally {
    stopDriver();
  }
});

// Clicks a day of the month, which selects it and opens its dialog, and closes the dialog.
async function selectDay(day, screenshot) {
  await app.click(`.calendar-day[data-day="${day}"] .calendar-date-button`);
  await waitFor(() => present(`.calendar-day.selected[data-day="${day}"]`) && present('.calendar-day-modal'), { message: `day ${day}` });
  if (screenshot) {
    assert.equal(await insideWindow(app, '.calendar-day-modal'), true, 'the day dialog lies inside the window');
    await app.screenshot(screenshot);
  }
  await app.click('button[title="关闭当天事项"]');
  await waitFor(async () => !(await present('.calendar-day-modal')), { message: 'the day dialog to close' });
}

test('today, when selected, is a yellow cell with a teal border and a teal number pill', async () => {
  await sizeWindow(app, 1280, 820);
  await openPage('首页', '.calendar-day.today');
  const day = new Date().getDate();
  await selectDay(day, 'styles-home-day-dialog');
  const cell = await layoutOf(app, '.calendar-day.today.selected',
    ['background-color', 'border-top-color', 'border-left-color', 'border-top-width']);
  assert.deepEqual([cell['background-color'], cell['border-top-color'], cell['border-left-color'], cell['border-top-width']],
    ['rgb(255, 240, 173)', 'rgb(14, 107, 130)', 'rgb(14, 107, 130)', '2px']);
  const pill = await layoutOf(app, '.calendar-day.today.selected .calendar-date-button strong', ['background-color', 'color']);
  assert.deepEqual([pill['background-color'], pill.color, pill.height], ['rgb(14, 107, 130)', 'rgb(255, 255, 255)', 22]);

  // Another day selected: today keeps its own amber look.
  await selectDay(day === 1 ? 2 : 1);
  const today = await layoutOf(app, '.calendar-day.today', ['background-color', 'border-top-color']);
  assert.deepEqual([today['background-color'], today['border-top-color']], ['rgb(255, 244, 194)', 'rgb(217, 139, 0)']);
  const todayPill = await layoutOf(app, '.calendar-day.today .calendar-date-button strong', ['background-color']);
  assert.equal(todayPill['background-color'], 'rgb(182, 107, 0)');
  await selectDay(day);
});

test('a failed task card has a red 4 px left bar and a red progress bar', async () => {
  await openPage('任务记录', '[data-task-id="task_style_failed"]');
  const card = await layoutOf(app, '[data-task-id="task_style_failed"]', ['border-left-color', 'border-left-width', 'border-top-color']);
  assert.deepEqual([card['border-left-color'], card['border-left-width']], ['rgb(166, 58, 43)', '4px']);
  // The outer border is the red mixed into the neutral line, not the neutral line itself.
  assert.notEqual(card['border-top-color'], 'rgb(225, 233, 238)');
  // 40 % done: red up to 40 % of the bar, the soft red track after it.
  const bar = '[data-task-id="task_style_failed"] progress';
  assert.equal(await paintedColour(app, bar, 0.2, 0.5), 'rgb(166, 58, 43)');
  assert.equal(await paintedColour(app, bar, 0.8, 0.5), 'rgb(255, 235, 232)');
  const box = await layoutOf(app, bar);
  assert.deepEqual([box.width, box.height], [68, 7], "the bar of a window up to 1360 px wide");
});

test('a warning log row shows its level in dark amber; at 1500 px the log tool bar is one row', async () => {
  await openPage('系统日志', '.log-row.warning');
  const level = await layoutOf(app, '.log-row.warning .log-level', ['color']);
  assert.equal(level.color, 'rgb(148, 97, 0)');
  const error = await app.browser.execute(() => {
    const row = document.querySelector('.log-row:not(.warning):not(.error):not(.debug) .log-level');
    return row ? getComputedStyle(row).color : null;
  });
  if (error) assert.notEqual(error, 'rgb(148, 97, 0)');

  const rows = async () => {
    const [filters, actions, danger] = await Promise.all(['.log-toolbar-filters', '.log-toolbar-actions', '.log-toolbar-danger']
      .map((s) => layoutOf(app, s)));
    return { actionsBeside: actions.top < filters.top + filters.height, dangerBeside: danger.top < filters.top + filters.height };
  };
  await sizeWindow(app, 1500, 880);
  assert.deepEqual(await rows(), { actionsBeside: true, dangerBeside: true });
  await app.screenshot('styles-logs-1500');
  await sizeWindow(app, 1499, 880);
  assert.deepEqual(await rows(), { actionsBeside: false, dangerBeside: false });

  // The detail dialog at the smallest window.
  await sizeWindow(app, 1024, 640);
  await app.click('.log-row.warning');
  await waitFor(() => present('.log-detail-modal'), { message: 'the log detail dialog' });
  assert.equal(await insideWindow(app, '.log-detail-modal'), true, 'the log detail dialog lies inside the window');
  await app.screenshot('styles-log-detail-1024x640');
  await app.clickText('.log-detail-modal .modal-footer button', '关闭');
  await waitFor(async () => !(await present('.log-detail-modal')), { message: 'the log detail dialog to close' });
});

test('at 1180 px the sidebar is the 76 px icon column although it is not collapsed', async () => {
  // Leaving a page from the sidebar folds it: unfold it first.
  if (await present('.app-shell.sidebar-collapsed')) await app.click('.sidebar-toggle');
  await waitFor(async () => !(await present('.app-shell.sidebar-collapsed')), { message: 'the expanded sidebar' });
  await sizeWindow(app, 1181, 800);
  assert.equal(await present('.app-shell.sidebar-collapsed'), false);
  const wide = await layoutOf(app, '.sidebar', []);
  assert.ok(wide.width > 200, `sidebar ${wide.width}px at 1181 px`);
  await sizeWindow(app, 1180, 800);
  assert.equal(await present('.app-shell.sidebar-collapsed'), false);
  await sleep(300); // the padding eases over 0.16 s
  const narrow = await layoutOf(app, '.sidebar', ['padding-left']);
  assert.deepEqual([narrow.width, narrow['padding-left']], [76, '12px']);
  const label = await layoutOf(app, '.nav-item .nav-label', ['display']);
  assert.equal(label.display, 'none');
  const fits = await app.browser.execute(() => {
    const s = document.querySelector('.sidebar');
    return s.scrollWidth <= s.clientWidth;
  });
  assert.ok(fits, 'nothing sticks out of the narrow sidebar');
  await app.screenshot('styles-sidebar-1180');
});

test('"spin" turns once a second; the tool window loading icon once per 1.1 s', async () => {
  const spin = await app.browser.execute(() => {
    const probe = document.createElement('span');
    probe.className = 'spin';
    document.body.append(probe);
    const s = getComputedStyle(probe);
    const out = [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationIterationCount];
    probe.remove();
    return out;
  });
  assert.deepEqual(spin, ['spin', '1s', 'linear', 'infinite']);
  const turn = await app.browser.execute(() => {
    const rule = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((r) => r.type === CSSRule.KEYFRAMES_RULE && r.name === 'spin');
    return rule.map((r) => [...r.cssRules].map((k) => `${k.keyText} ${k.style.transform}`));
  });
  assert.deepEqual(turn, [['100% rotate(360deg)']], 'one "spin" keyframes rule, a full turn');
  const loading = await app.browser.execute(() => {
    const box = document.createElement('div');
    box.className = 'tool-window-loading';
    box.innerHTML = '<span class="spin"></span>';
    document.body.append(box);
    const d = getComputedStyle(box.firstChild).animationDuration;
    box.remove();
    return d;
  });
  assert.equal(loading, '1.1s');
});

// Opens a tool in its own window and moves there.
async function openTool(toolId, title, ready) {
  assert.equal(await app.invoke('open_tool_window', { toolId, title }), true);
  await app.switchTo(`tool-${toolId}`);
  await waitFor(() => present(ready), { message: `the ${toolId} board` });
}

// Every element matching the selector: its box and whether it starts a new line.
const boxes = (selector) => app.browser.execute((s) => [...document.querySelectorAll(s)]
  .map((el) => { const b = el.getBoundingClientRect(); return { w: b.width, h: b.height, top: Math.round(b.top) }; }), selector);

test('image set: detail slots are 3:4, the others square; readiness on one row, wrapping at 1180 px; one column at 1180 px; the plan dialog at 760 px', async () => {
  await openTool('main-image', 'QAVO · 电商套图生成', '.image-suite-board .suite-slot-card');
  await sizeWindow(app, 1280, 820);
  // One slot of every output type.
  for (const type of ['main', 'sku', 'whiteBackground', 'detail']) {
    if ((await boxes(`.suite-slot-card.output-${type}`)).length > 0) continue;
    const count = `.suite-config-row[data-type="${type}"] input[type="number"]`;
    await app.browser.execute((c) => document.querySelector(c).scrollIntoView({ block: 'center' }), count);
    await app.type(count, "1");
    await waitFor(async () => (await boxes(`.suite-slot-card.output-${type}`)).length > 0, { message: `a ${type} slot` });
  }
  for (const type of ['main', 'sku', 'whiteBackground', 'detail']) {
    const cards = await boxes(`.suite-slot-card.output-${type}`);
    assert.ok(cards.length > 0, `${type} slots shown`);
    const ratio = type === 'detail' ? 4 / 3 : 1;
    for (const c of cards) assert.ok(Math.abs(c.h / c.w - ratio) < 0.02 && c.h >= 156, `${type} card ${c.w}×${c.h}`);
  }

  // Readiness: one row of items in a wide window; a narrow one wraps them to
  // a second row rather than cut the last under a sideways scrollbar.
  const list = await layoutOf(app, '.suite-readiness-list', ['flex-wrap', 'overflow-x', 'white-space']);
  assert.deepEqual([list['flex-wrap'], list['overflow-x']], ['nowrap', 'auto']);
  assert.equal(new Set((await boxes('.suite-readiness-list > li')).map((i) => i.top)).size, 1, 'at 1280 px the readiness items stay on one line');
  await sizeWindow(app, 1024, 640);
  const items = await boxes('.suite-readiness-list > li');
  assert.ok(items.length >= 4, 'readiness items');
  assert.ok(new Set(items.map((i) => i.top)).size >= 2, 'at 1024 px the readiness items wrap');
  for (const i of items) assert.ok(i.w >= 104 && i.w <= 132 && i.h >= 34, `readiness item ${i.w}×${i.h}`);
  const scrolls = await app.browser.execute(() => {
    const el = document.querySelector('.suite-readiness-list');
    return el.scrollWidth > el.clientWidth;
  });
  assert.equal(scrolls, false, 'at 1024 px the readiness list needs no sideways scroll');
  await app.screenshot('styles-image-suite-1024x640');

  await sizeWindow(app, 1181, 800);
  assert.equal((await layoutOf(app, '.image-suite-main')).columns.length, 2);
  await sizeWindow(app, 1180, 800);
  assert.equal((await layoutOf(app, '.image-suite-main')).columns.length, 1);
  await app.screenshot('styles-image-suite-1180x800');

  await sizeWindow(app, 1280, 760);
  await app.clickText('.suite-upload-panel button', '选择模块');
  await waitFor(() => present('.suite-plan-modal'), { message: 'the plan dialog' });
  const dialog = await layoutOf(app, '.suite-plan-modal', ['padding-top', 'padding-left', 'row-gap']);
  assert.deepEqual([dialog.height, dialog['padding-top'], dialog['padding-left'], dialog['row-gap']], [740, '10px', '10px', '8px']);
  await app.screenshot('styles-image-suite-plan-760');
  await sizeWindow(app, 1280, 761);
  assert.equal((await layoutOf(app, '.suite-plan-modal')).height, 720, 'taller windows: the 720px dialog');
  await sizeWindow(app, 1024, 640);
  assert.equal(await insideWindow(app, '.suite-plan-modal'), true, 'the plan dialog lies inside the smallest window');
  await app.screenshot('styles-image-suite-plan-1024x640');
  await app.clickText('.suite-plan-modal button', '关闭');
  await sizeWindow(app, 1280, 820);
  await app.screenshot('styles-image-suite-1280x820');
  await app.closeToolWindow();
});

test('marketing tool: four result slots per row at 1440×880, three at 1439 px', async () => {
  await app.switchTo('main');
  await openTool('text-to-image', 'QAVO · 营销图生成', '.marketing-result-grid .marketing-result-slot');
  // Slots per row from the slot's width: n slots and n − 1 gaps fill the grid.
  const perRow = () => app.browser.execute(() => {
    const grid = document.querySelector('.marketing-result-grid');
    const slot = grid.querySelector('.marketing-result-slot').getBoundingClientRect();
    const gap = parseFloat(getComputedStyle(grid).columnGap);
    return { n: (grid.clientWidth + gap) / (slot.width + gap), square: Math.abs(slot.width - slot.height) < 1 };
  });
  for (const [width, height, n] of [[1440, 880, 4], [1439, 880, 3], [1440, 879, 3], [1280, 820, 3]]) {
    await sizeWindow(app, width, height);
    const row = await perRow();
    assert.ok(Math.abs(row.n - n) < 0.05 && row.square, `${width}×${height}: ${row.n.toFixed(2)} square=${row.square}`);
  }
  await sizeWindow(app, 1440, 880);
  await app.screenshot('styles-marketing-1440x880');
  await app.closeToolWindow();
});

test('competitor template: a row is at least the thumbnail plus 52 px (228 px by default)', async () => {
  await app.switchTo('main');
  await openTool('competitor-template', 'QAVO · 竞品图套版', '.competitor-task-row');
  for (const [width, height, least] of [[1280, 820, 228], [1400, 900, 242], [1280, 760, 206]]) {
    await sizeWindow(app, width, height);
    const row = await layoutOf(app, '.competitor-task-row');
    assert.ok(row.height >= least, `${width}×${height}: row ${row.height}px, at least ${least}`);
    const thumb = await layoutOf(app, '.competitor-table-upload-cell');
    assert.ok(thumb.height >= least - 52, `${width}×${height}: upload cell ${thumb.height}px`);
  }
  await sizeWindow(app, 1280, 820);
  await app.closeToolWindow();
});

// Every page at the usual and at the smallest window size: nothing sticks out
// sideways, no two panels of a page overlap.
const pages = [
  ['首页', '.calendar-day'],
  ['verar', '.tool-card'],
  ['任务记录', '.task-record-card'],
  ['画廊', '.gallery-category-bar'],
  ['系统日志', '.log-row'],
  ['系统设置', '.settings-page, .settings-tabs'],
];
for (const [width, height] of [[1280, 820], [1024, 640]]) {
  test(`every page fits a ${width}×${height} window`, async () => {
    await app.switchTo('main');
    await sizeWindow(app, width, height);
    for (const [label, ready] of pages) {
      await openPage(label, ready);
      const fit = await app.browser.execute(() => {
        const ws = document.querySelector('.workspace');
        const edge = ws.getBoundingClientRect();
        const page = ws.querySelector('.page-workspace') ?? ws;
        const shown = (el) => el.offsetParent !== null && el.getBoundingClientRect().width > 0;
        const panels = [...page.children].filter(shown).map((c) => c.getBoundingClientRect());
        let overlap = false;
        for (let i = 0; i < panels.length; i += 1) {
          for (let j = i + 1; j < panels.length; j += 1) {
            const a = panels[i];
            const b = panels[j];
            if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) overlap = true;
          }
        }
        // Panels and what they hold (three levels down) end inside the workspace.
        const near = [...page.querySelectorAll(':scope > *, :scope > * > *, :scope > * > * > *')].filter(shown);
        const sideways = near.filter((el) => el.getBoundingClientRect().right > edge.right + 1)
          .map((el) => el.className).slice(0, 3);
        return { sideways: document.documentElement.scrollWidth > innerWidth ? ['document'] : sideways, overlap };
      });
      assert.deepEqual(fit, { sideways: [], overlap: false }, `${label} at ${width}×${height}`);
      await app.screenshot(`styles-page-${pages.findIndex((p) => p[0] === label)}-${width}x${height}`);
    }
    // Each settings section.
    const tabs = await app.browser.execute(() => [...document.querySelectorAll('.settings-tabs button')].map((b) => b.textContent.trim()));
    for (const [i, tab] of tabs.entries()) {
      await app.clickText('.settings-tabs button', tab);
      await waitFor(() => app.browser.execute((t) => document.querySelector('.settings-tabs button.active')?.textContent.trim() === t, tab),
        { message: `settings section ${tab}` });
      const out = await app.browser.execute(() => document.documentElement.scrollWidth > innerWidth);
      assert.equal(out, false, `settings section ${tab} at ${width}×${height}`);
      await app.screenshot(`styles-settings-${i}-${width}x${height}`);
    }
    await app.clickText('.settings-tabs button', tabs[0]);
  });
}

// Every tool window at the usual and the smallest size: nothing sticks out sideways.
const tools = [
  ['roi-calculator', 'QAVO · ROI / 利润计算器', '.roi-workbench'],
  ['main-image', 'QAVO · 电商套图生成', '.image-suite-board'],
  ['text-to-image', 'QAVO · 营销图生成', '.marketing-image-board'],
  ['custom-product-image', 'QAVO · 定制类产品生图', '.custom-product-board'],
  ['competitor-template', 'QAVO · 竞品图套版', '.competitor-template-board'],
];
test('every tool fits a 1280×820 and a 1024×640 window', async () => {
  for (const [toolId, title, ready] of tools) {
    await app.switchTo('main');
    await openTool(toolId, title, ready);
    for (const [width, height] of [[1280, 820], [1024, 640]]) {
      await sizeWindow(app, width, height);
      const sideways = await app.browser.execute((r) => {
        const board = document.querySelector(r);
        const edge = document.querySelector('.standalone-tool-body').getBoundingClientRect();
        const near = [...board.querySelectorAll(':scope > *, :scope > * > *, :scope > * > * > *')]
          .filter((el) => el.offsetParent !== null && el.getBoundingClientRect().width > 0);
        return [document.documentElement.scrollWidth > innerWidth ? 'document' : null,
          ...near.filter((el) => el.getBoundingClientRect().right > edge.right + 1).map((el) => el.className)]
          .filter(Boolean).slice(0, 3);
      }, ready);
      assert.deepEqual(sideways, [], `${toolId} at ${width}×${height}`);
      await app.screenshot(`styles-tool-${toolId}-${width}x${height}`);
    }
    await app.closeToolWindow();
  }
});
