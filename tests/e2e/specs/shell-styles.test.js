// The shell's styles as the real engine computes them: titles that do not fit
// end in an ellipsis on one line, the brand text fades when the sidebar
// collapses, and the placeholder board's title has its size.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, sleep, stopDriver, waitFor } from '../lib/harness.js';

let app;

const inPage = (fn, ...args) => app.browser.execute(fn, ...args);
const present = (selector) => inPage((s) => !!document.querySelector(s), selector);
const LONG = '这是一个非常非常长的标题，用来检查窄窗口里文字会在一行内以省略号结束，而不是换行或被截断到控件下面'.repeat(2);

// Puts a long text into the element and reports how the engine lays it out.
function overflowOf(selector, text) {
  return inPage((s, t) => {
    const el = document.querySelector(s);
    if (!el) return null;
    if (t) el.textContent = t;
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.6;
    return {
      textOverflow: style.textOverflow,
      overflowX: style.overflowX,
      whiteSpace: style.whiteSpace,
      cut: el.scrollWidth > el.clientWidth,
      oneLine: box.height <= lineHeight + 1,
      right: box.right,
    };
  }, selector, text);
}

const ellipsisOnOneLine = { textOverflow: 'ellipsis', overflowX: 'hidden', whiteSpace: 'nowrap', cut: true, oneLine: true };
const pick = (o) => ({ textOverflow: o.textOverflow, overflowX: o.overflowX, whiteSpace: o.whiteSpace, cut: o.cut, oneLine: o.oneLine });

async function toggleSidebar(collapsed) {
  await inPage(() => document.querySelector('.sidebar-toggle').click());
  await waitFor(() => inPage((c) => !!document.querySelector('.app-shell.sidebar-collapsed') === c, collapsed),
    { message: collapsed ? 'the collapsed sidebar' : 'the expanded sidebar' });
}

before(async () => {
  app = await launchApp();
  await waitFor(() => present('.app-shell .topbar .topbar-title-text'), { message: 'the main shell' });
});

after(async () => {
  if (app) assert.equal(await app.quit(), '0');
  stopDriver();
});

test('a long top-bar title stays on one line and ends with an ellipsis beside the controls', async () => {
  const title = await overflowOf('.topbar h1 .topbar-title-text', LONG);
  assert.deepEqual(pick(title), ellipsisOnOneLine);
  const controlsLeft = await inPage(() => document.querySelector('.topbar-controls').getBoundingClientRect().left);
  assert.ok(title.right <= controlsLeft, `title ends at ${title.right}, controls start at ${controlsLeft}`);
  // The accent bar before the title keeps its size.
  const bar = await inPage(() => {
    const s = getComputedStyle(document.querySelector('.topbar h1'), '::before');
    return [s.width, s.height];
  });
  assert.deepEqual(bar, ['5px', '22px']);
  await app.screenshot('shell-styles-long-title');
});

test('a long tool name in the dock ends with an ellipsis; collapsed, the items are 42px icons', async () => {
  assert.equal(await app.invoke('open_tool_window', { toolId: 'text-to-video', title: 'QAVO · 文生视频' }), true);
  await app.switchTo('main');
  await waitFor(() => present('.sidebar-tool-item .sidebar-tool-name'), { message: 'the dock entry' });
  const name = await overflowOf('.sidebar-tool-item .sidebar-tool-name', LONG);
  assert.deepEqual(pick(name), ellipsisOnOneLine);
  const fits = await inPage(() => {
    const item = document.querySelector('.sidebar-tool-item').getBoundingClientRect();
    const sidebar = document.querySelector('.sidebar');
    return item.right <= sidebar.getBoundingClientRect().right && sidebar.scrollWidth <= sidebar.clientWidth;
  });
  assert.ok(fits, 'the dock item stays inside the sidebar');
  await app.screenshot('shell-styles-dock-long-name');

  await toggleSidebar(true);
  const collapsed = await inPage(() => ({
    item: getComputedStyle(document.querySelector('.sidebar-tool-item')).width,
    list: getComputedStyle(document.querySelector('.sidebar-tool-list')).maxHeight,
    name: getComputedStyle(document.querySelector('.sidebar-tool-item > span')).display,
  }));
  assert.deepEqual(collapsed, { item: '42px', list: '210px', name: 'none' });
  await toggleSidebar(false);
});

test('the brand text fades out over 0.12 s when the sidebar collapses and stays out of the layout', async () => {
  // A fade started by an earlier toggle ends first.
  await waitFor(() => inPage(() => getComputedStyle(document.querySelector('.brand-copy')).opacity === '1'),
    { message: 'the brand text to show' });
  const expanded = await inPage(() => {
    const s = getComputedStyle(document.querySelector('.brand-copy'));
    return { opacity: s.opacity, visibility: s.visibility, display: s.display };
  });
  assert.deepEqual(expanded, { opacity: '1', visibility: 'visible', display: 'grid' });

  await toggleSidebar(true);
  await sleep(300);
  const hidden = await inPage(() => {
    const copy = document.querySelector('.brand-copy');
    const s = getComputedStyle(copy);
    const props = s.transitionProperty.split(',').map((p) => p.trim());
    const durations = s.transitionDuration.split(',').map((d) => d.trim());
    const mark = document.querySelector('.brand-mark').getBoundingClientRect();
    const sidebar = document.querySelector('.sidebar');
    const side = sidebar.getBoundingClientRect();
    return {
      opacity: s.opacity,
      visibility: s.visibility,
      displayed: s.display !== 'none',
      fade: durations[props.indexOf('opacity')] ?? durations[0],
      width: copy.getBoundingClientRect().width,
      markCentred: Math.abs((mark.left + mark.right) / 2 - (side.left + side.right) / 2) <= 1,
      noSideScroll: sidebar.scrollWidth <= sidebar.clientWidth,
    };
  });
  assert.deepEqual(hidden, {
    opacity: '0', visibility: 'hidden', displayed: true, fade: '0.12s', width: 0, markCentred: true, noSideScroll: true,
  });
  await app.screenshot('shell-styles-collapsed');

  // Expanding shows the text through the fade: part-way a moment after the click.
  const during = await app.browser.executeAsync((done) => {
    document.querySelector('.sidebar-toggle').click();
    setTimeout(() => done(Number(getComputedStyle(document.querySelector('.brand-copy')).opacity)), 40);
  });
  assert.ok(during > 0 && during < 1, `opacity ${during} a moment into the fade`);
  await waitFor(() => inPage(() => getComputedStyle(document.querySelector('.brand-copy')).opacity === '1'),
    { message: 'the brand text to show' });
});

test('the placeholder board of a tool that is not yet available has an 18px title', async () => {
  await app.switchTo('tool-text-to-video');
  await waitFor(() => present('.preview-board strong'), { message: 'the placeholder board' });
  const title = await inPage(() => {
    const el = document.querySelector('.preview-board strong');
    return { text: el.textContent, size: getComputedStyle(el).fontSize };
  });
  assert.deepEqual(title, { text: '功能预留中', size: '18px' });
  await app.screenshot('shell-styles-preview-board');
  await app.switchTo('main');
});
