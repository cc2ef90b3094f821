// What the record-page benchmarks share: a data folder of records made by
// seed_runtime, and the BENCH_CSS knob for trying what a style rule costs.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { makeHome } from '../../tests/e2e/lib/harness.js';

// A new home seeded with `counts` (logs, tasks, assets; none: a year of
// records). BENCH_SEEDED=<home> reuses a home already seeded with the
// defaults; BENCH_SEEDER names a seeder from another build (a baseline build
// may lack one).
export function seededHome(counts = []) {
  if (process.env.BENCH_SEEDED && counts.length === 0) return process.env.BENCH_SEEDED;
  const home = makeHome();
  const started = Date.now();
  const seeder = process.env.BENCH_SEEDER || path.join(process.env.BENCH_BUILD_DIR, 'bench', 'storage', 'seed_runtime');
  execFileSync(seeder, [path.join(home, '.local', 'share'), ...counts], { stdio: 'inherit' });
  console.log(`seeded ${home} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return home;
}

// Adds the BENCH_CSS rules to the current window's page, when given.
export async function addBenchCss(app) {
  const css = process.env.BENCH_CSS;
  if (!css) return;
  await app.browser.execute((rules) => {
    const sheet = document.createElement('style');
    sheet.textContent = rules;
    document.head.append(sheet);
  }, css);
}
