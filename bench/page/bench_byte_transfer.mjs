// Saving a picture from a page with save_binary_asset, in the real engine:
// bytes as a Uint8Array (what the bridge sends) against the array of numbers
// it used to send. Reports the median end-to-end time of each path and the
// longest stall of the page's main thread (a 10 ms heartbeat) during a call,
// and the first four binary 10 MB saves after each of a few fresh launches
// (BENCH_LAUNCHES, default 3), where one-time and warm-up costs show. Each
// launch is timed twice, on fresh processes taken in turn: saving as soon as
// the driver has the window, and saving once the page is interactive (the
// shell's "runtime-ready" mark), which is when a seller can first save.
//   bash bench/page/run.sh [build-dir]
// BENCH_SETTLE_MS waits that long after each launch; BENCH_FIRST_ONLY=1 stops
// after the first saves; BENCH_PIECES=1 prints when each posted piece of the
// first save started and ended (ms from the call); BENCH_START=window or
// ready times only that start.
import { launchApp, stopDriver, waitFor } from '../../tests/e2e/lib/harness.js';

const runs = Number(process.env.BENCH_RUNS || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(app, mode, size) {
  return app.browser.execute(async (mode, size) => {
    const bytes = new Uint8Array(size);
    let seed = 12345;
    for (let i = 0; i < size; i += 1) { seed = (seed * 1103515245 + 12345) >>> 0; bytes[i] = seed >>> 24; }
    let last = performance.now();
    let longest = 0;
    const beat = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }, 10);
    await new Promise((r) => setTimeout(r, 60));
    longest = 0;
    last = performance.now();
    // The time spent posting the bytes, apart from the call itself.
    const realFetch = window.fetch;
    let posting = 0;
    const pieces = [];
    let started = 0;
    window.fetch = (url, init) => {
      const at = performance.now();
      return realFetch(url, init).then((r) => {
        const end = performance.now();
        posting += end - at;
        pieces.push([at - started, end - started]);
        return r;
      });
    };
    started = performance.now();
    const saved = await window.__QAVO_HOST__.invoke('save_binary_asset', {
      defaultFilename: `bench-${mode}.bin`, subdir: 'temp', contentType: 'application/octet-stream',
      bytes: mode === 'binary' ? bytes : Array.from(bytes),
    });
    const total = performance.now() - started;
    window.fetch = realFetch;
    await new Promise((r) => setTimeout(r, 30));
    clearInterval(beat);
    if (saved.bytes !== size) throw new Error(`saved ${saved.bytes} of ${size} bytes`);
    return { total, stall: longest, posting, pieces };
  }, mode, size);
}

const launches = Number(process.env.BENCH_LAUNCHES || 3);
// BENCH_SETTLE_MS: how long to leave a fresh page alone before its first save.
const settle = Number(process.env.BENCH_SETTLE_MS || 0);

// Milliseconds from the page's start to its "runtime-ready" mark, once it is there.
async function runtimeReady(app) {
  return waitFor(() => app.browser.execute(() => {
    const entry = performance.getEntriesByName('qavo:runtime-ready')[0];
    return entry ? { at: entry.startTime, now: performance.now() } : null;
  }), { timeout: 60000, interval: 20, message: 'the runtime-ready mark' });
}

const starts = [
  { id: 'window', name: 'as soon as the driver has the window', wait: async () => null },
  { id: 'ready', name: 'once the page is interactive ("runtime-ready")', wait: runtimeReady },
].filter((s) => !process.env.BENCH_START || s.id === process.env.BENCH_START);
const firstRows = starts.map(() => []);
for (let i = 0; i < launches; i += 1) {
  for (const [k, start] of starts.entries()) {
    const fresh = await launchApp();
    try {
      const ready = await start.wait(fresh);
      if (settle) await new Promise((r) => setTimeout(r, settle));
      const saves = [];
      for (let n = 0; n < 4; n += 1) saves.push(await measure(fresh, 'binary', 10 << 20));
      firstRows[k].push({ ready, saves });
    } finally {
      await fresh.quit();
    }
  }
}
const show = (s) => `${s.total.toFixed(0)} (${s.posting.toFixed(0)}) / ${s.stall.toFixed(0)} ms`;
for (const [k, start] of starts.entries()) {
  const rows = firstRows[k];
  console.log(`saving ${start.name}${settle ? `, then ${settle} ms later` : ''}`);
  console.log('           | 10 MB binary saves 1 to 4: total (posting the bytes) / longest stall');
  rows.forEach(({ ready, saves }, i) => console.log(`launch ${i + 1}   | ${saves.map(show).join(' | ')}`
    + (ready ? ` | ready at ${ready.at.toFixed(0)} ms, seen at ${ready.now.toFixed(0)} ms` : '')));
  console.log(`median     | ${[0, 1, 2, 3].map((n) => `${median(rows.map((r) => r.saves[n].total)).toFixed(0)} / `
    + `${median(rows.map((r) => r.saves[n].stall)).toFixed(0)} ms`).join(' | ')}`);
  if (process.env.BENCH_PIECES) {
    rows.forEach(({ saves }, i) => console.log(`launch ${i + 1} first save's pieces: `
      + saves[0].pieces.map(([a, b]) => `${a.toFixed(0)}-${b.toFixed(0)}`).join(' ')));
  }
}
if (process.env.BENCH_FIRST_ONLY) {
  stopDriver();
  process.exit(0);
}

const app = await launchApp();
try {
  const rows = [];
  for (const size of [1 << 20, 10 << 20]) {
    const result = {};
    for (const mode of ['numbers', 'binary']) {
      const samples = [];
      for (let i = 0; i < runs; i += 1) samples.push(await measure(app, mode, size));
      result[mode] = { total: median(samples.map((s) => s.total)), stall: median(samples.map((s) => s.stall)) };
    }
    rows.push({ size, ...result });
  }
  console.log('size   | numbers: total, longest stall | binary: total, longest stall | speed-up');
  for (const r of rows) {
    console.log(`${(r.size / 1048576).toFixed(0).padStart(3)} MB | ${r.numbers.total.toFixed(1)} ms, ${r.numbers.stall.toFixed(1)} ms`
      + ` | ${r.binary.total.toFixed(1)} ms, ${r.binary.stall.toFixed(1)} ms | ${(r.numbers.total / r.binary.total).toFixed(1)}x`);
  }
} finally {
  await app.quit();
  stopDriver();
}
