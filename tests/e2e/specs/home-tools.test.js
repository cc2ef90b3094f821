// The home calendar and the tools page in the real engine, driven as a user:
// lunar names as the engine formats them, a reminder that survives a restart,
// and a tool opened from its card.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, nativeWindowsTitled, stopDriver, waitFor } from '../lib/harness.js';

let app;
after(async () => {
  if (app) await app.quit().catch(() => {});
  stopDriver();
});

const dayNames = [
  '初一', '初二', '初三', '初四', '初五', '初六', '初七', '初八', '初九', '初十',
  '十一', '十二', '十三', '十四', '十五', '十六', '十七', '十八', '十九', '二十',
  '廿一', '廿二', '廿三', '廿四', '廿五', '廿六', '廿七', '廿八', '廿九', '三十',
];

async function waitForCalendar() {
  await waitFor(async () => (await app.text('.calendar-count'))?.startsWith('当前视图 '), { message: 'the loaded calendar' });
}

// Day number → lunar name as shown in the grid.
function shownLunarNames() {
  return app.browser.execute(() => Object.fromEntries(
    [...document.querySelectorAll('.calendar-day[data-day]')]
      .map((cell) => [cell.dataset.day, cell.querySelector('.calendar-lunar')?.textContent ?? ''])));
}

test('the home calendar shows this month with the lunar names the engine gives', async () => {
  app = await launchApp();
  await waitForCalendar();
  const now = new Date();
  assert.equal(await app.text('.page-workspace h2'), `${now.getFullYear()} 年 ${now.getMonth() + 1} 月 电商营销日历`);
  // What the page's own engine says for every day of the month, read raw.
  const engine = await app.browser.execute(() => {
    const format = new Intl.DateTimeFormat('zh-CN-u-ca-chinese', { month: 'long', day: 'numeric' });
    const today = new Date();
    const days = new Date(today.getFullYear(), today.getMonth() + 1, 0).getDate();
    return Array.from({ length: days }, (_, i) => {
      const parts = format.formatToParts(new Date(today.getFullYear(), today.getMonth(), i + 1));
      return [parts.find((p) => p.type === 'month')?.value, parts.find((p) => p.type === 'day')?.value];
    });
  });
  const shown = await shownLunarNames();
  assert.equal(Object.keys(shown).length, engine.length);
  engine.forEach(([month, day], i) => {
    const name = /^\d+$/.test(day) ? dayNames[Number(day) - 1] : day;
    assert.equal(shown[i + 1], `${month}${name}`, `day ${i + 1}`);
  });
  assert.equal(await app.browser.execute(() => document.querySelector('.calendar-day.today')?.dataset.day), String(now.getDate()));

  // Known dates of 2026, reached with the month buttons.
  const steps = (now.getFullYear() - 2026) * 12 + now.getMonth() + 1 - 2;
  for (let i = 0; i < Math.abs(steps); i += 1) await app.click(steps > 0 ? 'button=上个月' : 'button=下个月');
  await waitFor(async () => (await app.text('.page-workspace h2')) === '2026 年 2 月 电商营销日历', { message: 'February 2026' });
  const february = await shownLunarNames();
  assert.deepEqual([february[16], february[17]], ['腊月廿九', '正月初一']);
  assert.equal(await app.text('.calendar-day[data-day="17"] .calendar-event'), 'CN 春节');
  await app.click('button=下个月');
  await waitFor(async () => (await app.text('.page-workspace h2')) === '2026 年 3 月 电商营销日历', { message: 'March 2026' });
  assert.equal((await shownLunarNames())[20], '二月初二');
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.calendar-day.muted').length), 6);
  // Six weeks do not fit: the dashboard scrolls and the status tiles can be reached.
  const tiles = await app.browser.execute(() => {
    document.querySelector('.home-status-row').scrollIntoView();
    const box = document.querySelector('.home-status-row').getBoundingClientRect();
    return { bottom: box.bottom, height: innerHeight, scrolled: document.querySelector('.home-dashboard').scrollTop };
  });
  assert.ok(tiles.scrolled > 0 && tiles.bottom <= tiles.height, JSON.stringify(tiles));
  await app.browser.execute(() => { document.querySelector('.home-dashboard').scrollTop = 0; });
  // An event's details, then back to this month.
  await app.click('.calendar-day[data-day="20"] .calendar-event[title^="Amazon.ae"]');
  await waitFor(() => app.browser.execute(() => !!document.querySelector('[role="dialog"][aria-label="Eid al-Fitr 开斋节 详情"]')),
    { message: 'the event popover' });
  await app.screenshot('home-calendar-event-popover');
  await app.click('button[title="关闭节日详情"]');
  // From the day dialog the details open inside the dialog.
  await app.click('.calendar-day[data-day="20"] .calendar-date-button');
  const dialog = '[role="dialog"][aria-label="2026-03-20 当天事项"]';
  await app.click(`${dialog} .day-event-item.green`);
  await waitFor(() => app.browser.execute((s) => !!document.querySelector(`${s} [role="dialog"][aria-label="二月二龙抬头 详情"]`), dialog),
    { message: 'the event popover inside the day dialog' });
  await app.screenshot('home-day-dialog-event');
  await app.click('button[title="关闭当天事项"]');
  await app.click('button=本月');
  await waitFor(async () => (await app.text('.page-workspace h2')) === `${now.getFullYear()} 年 ${now.getMonth() + 1} 月 电商营销日历`,
    { message: 'back to this month' });
});

test('a reminder added in the day dialog is there again after a restart', async () => {
  const now = new Date();
  const date = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-09`;
  await app.click('.calendar-day[data-day="9"] .calendar-date-button');
  const dialog = `[role="dialog"][aria-label="${date} 当天事项"]`;
  await app.type(`${dialog} input[placeholder="例如：618 前完成主图"]`, '大促前完成主图 A1');
  await app.choose(`${dialog} select[title="提醒关联平台"]`, 'Shopee');
  await app.type(`${dialog} textarea[placeholder="备注，可选"]`, '白底图和场景图各三张');
  await app.click(`${dialog} button[type="submit"]`);
  await waitFor(async () => (await app.text('.calendar-day[data-day="9"] .calendar-reminder')) === '大促前完成主图 A1',
    { message: 'the reminder chip' });
  assert.equal(await app.browser.execute((s) => document.querySelector(`${s} input`).value, dialog), '');
  await app.screenshot('home-day-dialog');
  await app.click('button[title="关闭当天事项"]');

  const home = app.home;
  assert.equal(await app.quit(), '0');
  app = await launchApp({ home });
  await waitForCalendar();
  const chip = '.calendar-day[data-day="9"] .calendar-reminder';
  await waitFor(async () => (await app.text(chip)) === '大促前完成主图 A1', { message: 'the reminder after the restart' });
  assert.equal(await app.browser.execute((s) => document.querySelector(s).title, chip), '白底图和场景图各三张');
  await app.click(chip);
  const item = `[role="dialog"][aria-label="${date} 当天事项"] .reminder-item`;
  await waitFor(async () => (await app.text(`${item} small`)) === 'Shopee', { message: 'the reminder in the day dialog' });
  assert.equal(await app.text(`${item} p`), '白底图和场景图各三张');
  // Marked done, it stays done.
  await app.click(`${item} button[title="标记完成"]`);
  await waitFor(async () => (await app.text(`${item} small`)) === 'Shopee · 已完成', { message: 'the done reminder' });
  await app.click('button[title="关闭当天事项"]');
  await app.screenshot('home-page');
});

test('a tool opened from its card runs in its own window and the page says so until it closes', async () => {
  await app.click('.nav-item[title="verar"]');
  const card = '.tool-card[data-tool-id="roi-calculator"]';
  await waitFor(async () => (await app.text('.tool-running-strip strong')) === '当前没有运行中的工具', { message: 'the tools page' });
  await app.click(`${card} button[title="打开工具"]`);
  await waitFor(() => nativeWindowsTitled('QAVO · ROI / 利润计算器').length === 1, { message: 'the native tool window' });
  await app.switchTo('main');
  await waitFor(async () => (await app.text('.tool-running-strip strong')) === '当前运行 1 个工具', { message: 'the running strip' });
  assert.equal(await app.text('.tool-running-strip span'), 'ROI / 利润计算器');
  assert.equal(await app.text(`${card} .tool-running-chip`), '运行中');
  assert.equal(await app.text(`${card} button`), '聚焦窗口');
  assert.match(await app.browser.execute((s) => document.querySelector(s).className, card), /\bactive\b/);
  await app.screenshot('tools-page-running');

  await app.switchTo('tool-roi-calculator');
  await app.closeWindow();
  await waitFor(() => nativeWindowsTitled('QAVO · ROI / 利润计算器').length === 0, { message: 'the tool window to close' });
  await app.switchTo('main');
  await waitFor(async () => (await app.text('.tool-running-strip strong')) === '当前没有运行中的工具', { message: 'the cleared strip' });
  assert.equal(await app.text(`${card} .tool-running-chip`), null);
  assert.equal(await app.text(`${card} button`), '打开工具');
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.tool-card.active').length), 0);
  await app.screenshot('tools-page');
});
