// Start-up and the record pages on a year of records against an empty data
// folder, side by side in the real application:
//   - start-up to the home page interactive (the shell's "runtime-ready" mark);
//   - the logs page: a 3-character full-text search typed into the box to the
//     rendered first page, against the host's own page and count queries;
//   - the gallery and tasks pages: first page rendered after a click;
//   - paging forward through 20 pages of logs: the web process's memory.
//   bash bench/page/run.sh [build-dir] large-database
// BENCH_SEEDED=<home> reuses a home already seeded by seed_runtime.
// BENCH_PAGES_ONLY=1 times start-up and the gallery and tasks pages only.
// BENCH_DEBUG=1 prints each visit's phases in ms from the click: first record
// query sent / last answered / page ready / first frame / second frame.
// BENCH_CSS=<rules> adds a style sheet before the visits (what a rule costs).
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { launchApp, makeHome, sleep, stopDriver, waitFor } from '../../tests/e2e/lib/harness.js';
import { addBenchCss, seededHome } from './seeding.mjs';

const buildDir = process.env.BENCH_BUILD_DIR;
const runs = Number(process.env.BENCH_RUNS || 10);
const launches = Number(process.env.BENCH_LAUNCHES || 3);
const visits = Number(process.env.BENCH_VISITS || 11);
// Five fresh launches per folder at least: one launch alone varies widely.
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const terms = ['防晒衣', '保温杯', '营销图', '服务商', '已提交'];

// Wraps the host's invoke so the page can tell when the record queries a
// click or a keystroke started have all been answered.
async function instrument(app) {
  const ok = await app.browser.execute(() => {
    // The host object is frozen; its calls go through the message channel.
    const channel = window.webkit.messageHandlers.qavo;
    if (window.__bench) return true;
    const post = channel.postMessage.bind(channel);
    window.__bench = { pending: 0, started: 0 };
    channel.postMessage = (message) => {
      const text = typeof message === 'string' ? message : message.m;
      // The host script leads each message with its window's hex secret.
      const tracked = /^(?:[0-9a-f]{48})?J"(query|count)_runtime_records"/.test(text);
      if (!tracked) return post(message);
      window.__bench.pending += 1;
      window.__bench.started += 1;
      const sent = performance.now();
      window.__bench.firstSent ??= sent;
      const done = () => { window.__bench.pending -= 1; window.__bench.answeredAt = performance.now(); };
      return post(message).then((v) => { done(); return v; }, (e) => { done(); throw e; });
    };
    return window.webkit.messageHandlers.qavo.postMessage !== post;
  });
  if (!ok) throw new Error('cannot observe the host calls');
}

// In the page: runs `action`, waits until at least `calls` record queries
// were started and all are answered and the DOM satisfies `ready`, then two
// frames (the render is committed and painted). Milliseconds from the action.
const timedInPage = (app, action, calls, ready) => app.browser.executeAsync((action, calls, ready, done) => {
  const b = window.__bench;
  const before = b.started;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const check = new Function('return (' + ready + ')();');
  b.firstSent = undefined;
  const t0 = performance.now();
  new Function('return (' + action + ')();')();
  const poll = async () => {
    while (!(b.started - before >= calls && b.pending === 0 && check())) {
      if (performance.now() - t0 > 25000) {
        done({ timeout: true, started: b.started - before, pending: b.pending, ready: check(), action });
        return;
      }
      await new Promise((r) => setTimeout(r, 2));
    }
    const readyAt = performance.now() - t0;
    await frame();
    const f1 = performance.now() - t0;
    await frame();
    if (window.__debugTimes) window.__debugTimes.push([b.firstSent - t0, b.answeredAt - t0, readyAt, f1, performance.now() - t0].map(Math.round).join('/'));
    done(performance.now() - t0);
  };
  poll();
}, action, calls, ready).then((v) => {
  if (typeof v !== 'number') throw new Error(`not ready: ${JSON.stringify(v)}`);
  return v;
});

async function startup(home) {
  const launched = Date.now();
  const app = await launchApp({ home });
  const mark = await waitFor(() => app.browser.execute(() => {
    const entry = performance.getEntriesByName('qavo:runtime-ready')[0];
    return entry && document.querySelector('[data-page="home"]')
      ? { page: entry.startTime, wall: performance.timeOrigin + entry.startTime } : null;
  }), { timeout: 60000, interval: 20, message: 'the runtime-ready mark' });
  return { app, inPage: mark.page, wall: mark.wall - launched };
}

// Ready once the page shows its first page: a full page of cards, or the
// empty notice when there is nothing to show.
async function openPage(app, label, pageSelector, card = null) {
  const action = `() => document.querySelector('.nav-item[title="${label}"]').click()`;
  const ready = card
    ? `() => document.querySelectorAll('${pageSelector} ${card}').length === 30 || !!document.querySelector('${pageSelector} .empty')`
    : `() => !!document.querySelector('${pageSelector}')`;
  return timedInPage(app, action, 2, ready);
}

async function typeSearch(app, term) {
  // Real keystrokes through the driver; the page times from the last one.
  await app.browser.execute(() => {
    const input = document.querySelector('[data-page="logs"] input[type="search"]');
    window.__bench.lastKey = 0;
    if (!window.__bench.listening) input.addEventListener('input', () => { window.__bench.lastKey = performance.now(); });
    window.__bench.listening = true;
  });
  await app.type('[data-page="logs"] input[type="search"]', '');
  await sleep(500);
  const before = await app.browser.execute(() => window.__bench.started);
  await (await app.browser.$('[data-page="logs"] input[type="search"]')).addValue(term);
  return app.browser.executeAsync((before, term, done) => {
    const b = window.__bench;
    const rows = () => [...document.querySelectorAll('[data-page="logs"] .log-row .log-message')];
    const ready = () => b.started - before >= 2 && b.pending === 0
      && /本地匹配 \d+ 条/.test(document.querySelector('[data-page="logs"] .section-heading p').textContent);
    (async () => {
      while (!ready()) await new Promise((r) => setTimeout(r, 2));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      done({ ms: performance.now() - b.lastKey, shown: rows().length });
    })();
  }, before, term);
}

async function hostQuery(app, term) {
  return app.browser.executeAsync(async (term, done) => {
    const options = { kind: 'log', query: term, level: 'all', category: 'all', offset: 0, limit: 30 };
    const invoke = window.__QAVO_HOST__.invoke;
    let t = performance.now();
    await invoke('query_runtime_records', { options });
    const query = performance.now() - t;
    t = performance.now();
    await invoke('count_runtime_records', { options: { kind: 'log', query: term, level: 'all', category: 'all' } });
    done({ query, count: performance.now() - t });
  }, term);
}

// The WebKitWebProcess children of the application started for this home.
function webProcesses(home) {
  const launcher = execFileSync('pgrep', ['-f', '--', `--qavo-home ${home} `], { encoding: 'utf8' }).trim().split('\n')[0];
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(pid);
    } catch { /* gone */ }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        if (/^Name:\s+WebKitWebProces/m.test(readFileSync(`/proc/${child}/status`, 'utf8'))) found.push(child);
      } catch { /* gone */ }
      walk(child);
    }
  };
  walk(launcher);
  return found;
}

function webProcessRss(home) {
  let rss = 0;
  for (const pid of webProcesses(home)) {
    try {
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch { /* gone */ }
  }
  return rss;
}

function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone */ }
  }
  return ticks * 10;
}

// Waits until the engine is idle: a page with a scroll area shows its overlay
// scrollbar and fades it out a few seconds later, redrawing the whole window
// in software for about three seconds. An empty page has no scroll area, so
// a click timed during the fade of the page before would weigh only on the
// folders with records.
async function settle(home) {
  const pids = webProcesses(home);
  const until = Date.now() + 10000;
  let before = cpuMs(pids);
  while (Date.now() < until) {
    await sleep(300);
    const now = cpuMs(pids);
    if (now - before <= 30) return;
    before = now;
  }
}

async function pageLogs(app, home, pages) {
  await sleep(1500);
  const before = webProcessRss(home);
  const times = [];
  for (let i = 0; i < pages; i += 1) {
    const action = `() => [...document.querySelectorAll('[data-page="logs"] .pagination-controls button')].find((b) => b.textContent === '下一页').click()`;
    times.push(await timedInPage(app, action, 1, '() => true'));
  }
  await sleep(1500);
  const after = webProcessRss(home);
  const page = await app.browser.execute(() => document.querySelector('[data-page="logs"] .pagination-jump input').value);
  return { before, after, growth: (after - before) / before, median: median(times), page };
}

// Opens the gallery and the tasks page from the home page `visits` times
// each; the first visit also loads the page's code, the same for every folder.
async function visitPages(app, home) {
  const gallery = [];
  const tasks = [];
  if (process.env.BENCH_DEBUG) await app.browser.execute(() => { window.__debugTimes = []; });
  for (let i = 0; i < visits; i += 1) {
    await app.browser.execute(() => document.querySelector('.nav-item[title="首页"]').click());
    await sleep(400);
    await settle(home);
    gallery.push(await openPage(app, '画廊', '[data-page="gallery"]', '.asset-card'));
    await app.browser.execute(() => document.querySelector('.nav-item[title="首页"]').click());
    await sleep(400);
    await settle(home);
    tasks.push(await openPage(app, '任务记录', '[data-page="tasks"]', '.task-record-card'));
  }
  if (process.env.BENCH_DEBUG) console.log(await app.browser.execute(() => window.__debugTimes.join(' ')));
  return { gallery, tasks };
}

async function measure(label, home, { pagesOnly = false, launchCount = launches } = {}) {
  const starts = [];
  let app;
  for (let i = 0; i < launchCount; i += 1) {
    const run = await startup(home);
    starts.push(run);
    if (i < launchCount - 1) await run.app.quit(); else app = run.app;
  }
  // The pages are timed once start-up's background steps have ended.
  await sleep(Number(process.env.BENCH_SETTLE_MS || 2000));
  await instrument(app);
  await addBenchCss(app);
  const result = { label, starts };
  console.log(`${label}: start-up ${starts.map((s) => s.inPage.toFixed(0)).join(' ')} ms`);
  Object.assign(result, await visitPages(app, home));
  console.log(`${label}: gallery ${result.gallery.map((v) => v.toFixed(0)).join(' ')} ms, tasks ${result.tasks.map((v) => v.toFixed(0)).join(' ')} ms`);
  if (pagesOnly) {
    await app.quit();
    return result;
  }
  await openPage(app, '系统日志', '[data-page="logs"]');
  const search = [];
  const host = [];
  for (let i = 0; i < runs; i += 1) {
    const term = terms[i % terms.length];
    search.push(await typeSearch(app, term));
    host.push(await hostQuery(app, term));
    console.log(`${label}: search ${term} ${search.at(-1).ms.toFixed(0)} ms, host ${JSON.stringify(host.at(-1))}`);
  }
  result.search = median(search.map((s) => s.ms));
  result.searchShown = Math.min(...search.map((s) => s.shown));
  result.hostQuery = median(host.map((h) => h.query));
  result.hostCount = median(host.map((h) => h.count));
  await app.type('[data-page="logs"] input[type="search"]', '');
  await sleep(800);
  if (label === 'seeded') result.paging = await pageLogs(app, home, 20);
  await app.quit();
  return result;
}

if (!buildDir || !existsSync(buildDir)) throw new Error('BENCH_BUILD_DIR names the build folder');
try {
  const homes = [['seeded', seededHome()], ['empty', makeHome()], ['one page', seededHome(['300', '400', '400'])]];
  // A page of each kind (the seeder spreads records over a year, so 400
  // assets put about 33 in the gallery's last 30 days) shows what drawing a
  // full page costs, apart from the size of the database.
  const quick = !!process.env.BENCH_PAGES_ONLY;
  const seeded = await measure('seeded', homes[0][1], { pagesOnly: quick });
  const empty = await measure('empty', homes[1][1], { pagesOnly: quick });
  const onePage = await measure('one page', homes[2][1], { pagesOnly: true });
  // Further rounds take the folders in turn again, so that a machine whose
  // speed drifts during the run weighs on all of them alike.
  for (let round = 1; round < rounds; round += 1) {
    for (const [index, result] of [seeded, empty, onePage].entries()) {
      const more = await measure(homes[index][0], homes[index][1], { pagesOnly: true, launchCount: 1 });
      result.starts.push(...more.starts);
      result.gallery.push(...more.gallery);
      result.tasks.push(...more.tasks);
    }
  }
  for (const result of [seeded, empty, onePage]) {
    result.startupPage = median(result.starts.map((s) => s.inPage));
    result.startupWall = median(result.starts.map((s) => s.wall));
    result.gallery = median(result.gallery);
    result.tasks = median(result.tasks);
  }
  const f = (v) => `${v.toFixed(0)} ms`;
  const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
  const rows = [
    ['start-up to home interactive (in page)', f(seeded.startupPage), f(empty.startupPage), ratio(seeded.startupPage, empty.startupPage), '<= 1.3x empty'],
    ['start-up to home interactive (from launch)', f(seeded.startupWall), f(empty.startupWall), ratio(seeded.startupWall, empty.startupWall), '<= 1.3x empty'],
    ['gallery first page (median of all visits)', f(seeded.gallery), f(empty.gallery), ratio(seeded.gallery, empty.gallery), '<= 1.5x empty'],
    ['tasks first page (median of all visits)', f(seeded.tasks), f(empty.tasks), ratio(seeded.tasks, empty.tasks), '<= 1.5x empty'],
    ['  gallery vs a one-page folder', f(seeded.gallery), f(onePage.gallery), ratio(seeded.gallery, onePage.gallery), ''],
    ['  tasks vs a one-page folder', f(seeded.tasks), f(onePage.tasks), ratio(seeded.tasks, onePage.tasks), ''],
  ];
  if (!quick) rows.push(
    ['logs search to first page (median)', f(seeded.search), f(empty.search), '', ''],
    ['  host page query / count (median)', `${f(seeded.hostQuery)} / ${f(seeded.hostCount)}`, `${f(empty.hostQuery)} / ${f(empty.hostCount)}`, '', ''],
    ['  search vs 1.5 x host query + 300 ms', f(seeded.search), f(1.5 * seeded.hostQuery + 300), ratio(seeded.search, 1.5 * seeded.hostQuery + 300), '<= 1.00x'],
    ['logs paging x20: web RSS before -> after', `${seeded.paging.before} -> ${seeded.paging.after} kB (page ${seeded.paging.page})`, '', `${(seeded.paging.growth * 100).toFixed(1)}%`, '< 10%'],
    ['  one page forward (median)', f(seeded.paging.median), '', '', ''],
  );
  console.log(`\nmeasure | seeded | empty | ratio | target${quick ? '' : `   (search rows shown >= ${seeded.searchShown})`}`);
  for (const r of rows) console.log(r.join(' | '));
} finally {
  stopDriver();
}
