// Where the main thread's time goes when a record page opens, in the real
// engine: the click (the page's render and commit), then the style and the
// layout the engine would do before the next frame, forced one after the
// other. Each page is opened from the home page BENCH_VISITS times (default
// 16; the first two are left out); the minimum and the quartiles stand up to
// a busy machine better than one long run's mean.
//   bash bench/page/run.sh [build-dir] page-phases
// BENCH_SEEDED=<home> uses a home already seeded by seed_runtime (else one is
// seeded with a year of records); BENCH_CSS=<rules> adds a style sheet first.
import { launchApp, sleep, stopDriver } from '../../tests/e2e/lib/harness.js';
import { addBenchCss, seededHome } from './seeding.mjs';

const visits = Number(process.env.BENCH_VISITS || 16);
const pages = [['画廊', '.asset-card'], ['任务记录', '.task-record-card']];

const app = await launchApp({ home: seededHome() });
try {
  await sleep(2500);
  await addBenchCss(app);
  for (const [label, card] of pages) {
    const rows = [];
    for (let i = 0; i < visits; i += 1) {
      await app.browser.execute(() => document.querySelector('.nav-item[title="首页"]').click());
      await sleep(350);
      rows.push(await app.browser.execute((label, card) => {
        const t0 = performance.now();
        document.querySelector(`.nav-item[title="${label}"]`).click();
        const t1 = performance.now();
        void getComputedStyle(document.querySelector(`${card}:last-child`) || document.body).color;
        const t2 = performance.now();
        void document.body.offsetHeight;
        const t3 = performance.now();
        return { render: t1 - t0, style: t2 - t1, layout: t3 - t2, total: t3 - t0, cards: document.querySelectorAll(card).length };
      }, label, card));
      await sleep(250);
    }
    const kept = rows.slice(2);
    const stat = (key) => {
      const v = kept.map((r) => r[key]).sort((a, b) => a - b);
      return `${key} ${v[0].toFixed(0)} / ${v[Math.floor(v.length / 4)].toFixed(0)} / ${v[Math.floor(v.length / 2)].toFixed(0)}`;
    };
    console.log(`${label} (${kept[0].cards} cards), ms min / q1 / median: ${['render', 'style', 'layout', 'total'].map(stat).join(' | ')}`);
  }
} finally {
  await app.quit();
  stopDriver();
}
