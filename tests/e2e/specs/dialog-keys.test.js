// Dialogs by keyboard, at 1280×820 and 1024×640, with real key presses: a
// dialog opened with Enter has the focus, Tab and Shift+Tab go round inside it
// and never reach the page behind, Escape closes it and the focus is back on
// the button that opened it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeHome, stopDriver, waitFor } from '../lib/harness.js';
import { seedRecords, seriousViolations } from '../lib/look.js';
import { sizeWindow } from '../lib/styles.js';

let app;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);

const keyCodes = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Shift: '\uE008' };
async function press(...keys) {
  const down = keys.map((k) => ({ type: 'keyDown', value: keyCodes[k] }));
  const up = keys.slice().reverse().map((k) => ({ type: 'keyUp', value: keyCodes[k] }));
  await app.browser.performActions([{ type: 'key', id: 'keyboard', actions: [...down, ...up] }]);
  await app.browser.releaseActions();
}

before(async () => {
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

// Where the focus is: inside the open dialog or not, and a short name of it.
const focusNow = (dialog) => inPage((d) => {
  const box = document.querySelector(d);
  const el = document.activeElement;
  const name = el === document.body ? 'body'
    : `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).split(' ')[0]}` : ''}:${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 12)}`;
  return { inside: !!box && box.contains(el), opener: el.hasAttribute('data-e2e-opener'), name, index: box ? [...box.querySelectorAll('*')].indexOf(el) : -1 };
}, dialog);

// What Tab can reach in the dialog, counted in the page as the engine shows it.
const reachable = (dialog) => inPage((d) => [...document.querySelector(d).querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
  .filter((el) => el.tabIndex >= 0 && !el.disabled && el.checkVisibility({ visibilityProperty: true })).length, dialog);

// Opens the dialog from `opener` by keyboard (focused, then Enter), walks it
// with Tab and Shift+Tab, closes it with Escape.
async function walkDialog(opener, dialog, shot) {
  await inPage((s) => {
    const el = document.querySelector(s);
    el.scrollIntoView({ block: 'center' });
    el.setAttribute('data-e2e-opener', '');
    el.focus();
  }, opener);
  await press('Enter');
  await waitFor(() => present(dialog), { message: `the dialog ${dialog}` });
  await waitFor(async () => (await focusNow(dialog)).inside, { timeout: 3000, message: `the focus inside ${dialog} as it opens` });
  const start = await focusNow(dialog);

  const count = await reachable(dialog);
  assert.ok(count >= 2, `${dialog} has ${count} controls to walk`);
  const walked = [];
  for (let i = 0; i < count; i += 1) {
    await press('Tab');
    walked.push(await focusNow(dialog));
  }
  const outside = walked.filter((f) => !f.inside);
  assert.deepEqual(outside, [], `Tab left ${dialog}: ${JSON.stringify(walked.map((f) => f.name))}`);
  assert.equal(walked[count - 1].index, start.index, `${count} Tabs come round to where the focus began: ${JSON.stringify(walked.map((f) => f.name))}`);
  assert.equal(new Set(walked.map((f) => f.index)).size, count, `each Tab reaches another control: ${JSON.stringify(walked.map((f) => f.name))}`);

  const back = [];
  for (let i = 0; i < count; i += 1) {
    await press('Shift', 'Tab');
    back.push(await focusNow(dialog));
  }
  assert.deepEqual(back.filter((f) => !f.inside), [], `Shift+Tab left ${dialog}: ${JSON.stringify(back.map((f) => f.name))}`);
  assert.equal(back[count - 1].index, start.index, `${count} Shift+Tabs come round too: ${JSON.stringify(back.map((f) => f.name))}`);
  assert.deepEqual(back.slice(0, -1).map((f) => f.index).reverse(), walked.slice(0, -1).map((f) => f.index),
    'Shift+Tab walks the same controls backwards');

  assert.deepEqual(await seriousViolations(app), [], `axe-core with ${dialog} open`);
  await app.screenshot(shot);
  await press('Escape');
  await waitFor(async () => !(await present(dialog)), { message: `Escape closes ${dialog}` });
  const after = await focusNow(dialog);
  assert.ok(after.opener, `the focus is back on the opener ${opener}, not on ${after.name}`);
  await inPage((s) => document.querySelector(s)?.removeAttribute('data-e2e-opener'), opener);
}

async function openPage(label, ready) {
  await app.click(`.nav-item[title="${label}"]`);
  await waitFor(async () => (await app.text('.topbar h1')) === label, { message: `page ${label}` });
  await waitFor(() => present(ready), { timeout: 20000, message: `content of ${label}` });
}

for (const size of [[1280, 820], [1024, 640]]) {
  const label = size.join('×');

  test(`main window at ${label}: the day dialog, the gallery's preview and removal, the agent editor keep the keyboard`, { timeout: 240_000 }, async () => {
    await app.switchTo('main');
    await sizeWindow(app, ...size);

    await openPage('首页', '.calendar-date-button');
    await walkDialog('.calendar-day[data-day="12"] .calendar-date-button', '.calendar-day-modal', `dialog-keys-${label}-day`);

    await openPage('画廊', '.asset-card');
    await walkDialog('.asset-card [title="预览"]', '.gallery-preview-modal', `dialog-keys-${label}-gallery-preview`);
    await inPage(() => {
      const remove = [...document.querySelectorAll('.asset-card button')].find((b) => b.textContent.includes('移除'));
      remove.classList.add('e2e-remove');
    });
    await walkDialog('.asset-card button.e2e-remove', '.asset-removal-dialog', `dialog-keys-${label}-gallery-remove`);

    await openPage('系统设置', '.settings-tabs');
    await app.clickText('.settings-tabs button', 'Agent 中心');
    await waitFor(() => present('.agent-library-card'), { timeout: 20000, message: 'the agent centre' });
    await walkDialog('.agent-library-card', '.agent-editor-modal', `dialog-keys-${label}-agent-editor`);
  });

  test(`image-set tool at ${label}: the plan dialog keeps the keyboard, 清空全部 and 开始生成 behind it out of reach`, { timeout: 180_000 }, async () => {
    await app.switchTo('main');
    assert.equal(await app.invoke('open_tool_window', { toolId: 'main-image', title: 'QAVO · 电商套图生成' }), true);
    await app.switchTo('tool-main-image');
    try {
      await sizeWindow(app, ...size);
      await waitFor(() => present('.image-suite-board .suite-dropzone'), { timeout: 20000, message: 'the image-set board' });
      await inPage(() => [...document.querySelectorAll('.suite-upload-panel button')].find((b) => b.textContent.includes('选择模块')).classList.add('e2e-plan'));
      await walkDialog('.suite-upload-panel button.e2e-plan', '.suite-plan-modal', `dialog-keys-${label}-suite-plan`);
    } finally {
      await app.switchTo('tool-main-image').then(() => app.closeToolWindow(), () => {});
    }
  });
}
