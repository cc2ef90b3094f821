// Latency of a synchronous command while the host carries slow network calls,
// in the real engine: count_runtime_records from the page, idle and during
// three waves of 50 provider calls + 20 downloads at once against the
// loopback fake provider (each answered after 200 ms). Each round is a fresh
// launch; the table gives the median over rounds of each round's p50 / p99,
// and the slowest synchronous call of each wave (the first wave used to
// carry a one-time cost).
//   bash bench/page/run.sh [build-dir] load-latency     (BENCH_ROUNDS, default 5)
import { launchApp, startFakeProvider, stopDriver } from '../../tests/e2e/lib/harness.js';

const rounds = Number(process.env.BENCH_ROUNDS || 5);
const key = 'sk-bench-load';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

async function round(fake) {
  const app = await launchApp();
  try {
    await app.invoke('save_provider_key', { keyRef: 'provider:bench', apiKey: key });
    return await app.browser.executeAsync((baseUrl, done) => {
      const host = window.__QAVO_HOST__;
      const pause = (ms) => new Promise((r) => setTimeout(r, ms));
      const timed = async () => {
        const start = performance.now();
        await host.invoke('count_runtime_records', { options: { kind: 'task' } });
        return performance.now() - start;
      };
      (async () => {
        await timed();  // the first call sets the database up
        const idle = [];
        for (let i = 0; i < 150; i += 1) { idle.push(await timed()); await pause(20); }
        const loaded = [];
        const worstPerWave = [];
        for (let wave = 0; wave < 3; wave += 1) {
          let settled = false;
          const batch = [];
          for (let i = 0; i < 50; i += 1) {
            batch.push(host.invoke('provider_request', {
              keyRef: 'provider:bench', url: `${baseUrl}/echo?delay=200&w=${wave}&i=${i}`, method: 'POST', body: { i },
            }));
          }
          for (let i = 0; i < 20; i += 1) {
            batch.push(host.invoke('download_remote_asset', {
              url: `${baseUrl}/files/bench-${wave}-${i}.png?delay=200`, defaultFilename: `bench-${wave}-${i}.png`, subdir: 'bench',
            }));
          }
          const all = Promise.all(batch).finally(() => { settled = true; });
          // The calls right after a wave count too: that is where a one-time
          // cost showed.
          const samples = [];
          while (!settled) { samples.push(await timed()); await pause(20); }
          for (let i = 0; i < 5; i += 1) { samples.push(await timed()); await pause(20); }
          await all;
          loaded.push(...samples);
          worstPerWave.push(Math.max(...samples));
        }
        done({ idle, loaded, worstPerWave });
      })().catch((error) => done({ failure: String(error) }));
    }, fake.origin);
  } finally {
    await app.quit();
  }
}

const fake = await startFakeProvider({ key });
try {
  const results = [];
  for (let i = 0; i < rounds; i += 1) {
    const r = await round(fake);
    if (r.failure) throw new Error(r.failure);
    results.push(r);
    console.log(`round ${i + 1}: idle p50 ${percentile(r.idle, 50).toFixed(2)} p99 ${percentile(r.idle, 99).toFixed(2)} ms;`
      + ` under load p50 ${percentile(r.loaded, 50).toFixed(2)} p99 ${percentile(r.loaded, 99).toFixed(2)} ms`
      + ` (${r.loaded.length} calls); slowest per wave ${r.worstPerWave.map((v) => v.toFixed(1)).join(' / ')} ms`);
  }
  const m = (pick) => median(results.map(pick)).toFixed(2);
  console.log(`\ncount_runtime_records, median over ${rounds} launches of each launch's figure (ms)`);
  console.log('| measure | idle | under load |');
  console.log('|---|---|---|');
  console.log(`| p50 | ${m((r) => percentile(r.idle, 50))} | ${m((r) => percentile(r.loaded, 50))} |`);
  console.log(`| p99 | ${m((r) => percentile(r.idle, 99))} | ${m((r) => percentile(r.loaded, 99))} |`);
  for (let w = 0; w < 3; w += 1) console.log(`| slowest call, wave ${w + 1} | | ${m((r) => r.worstPerWave[w])} |`);
} finally {
  fake.stop();
  stopDriver();
}
