// Experiment: posting a large buffer to the upload scheme as one body vs in
// chunks, while the main page and a tool window call every 25 ms.
import { launchApp, stopDriver } from '../../tests/e2e/lib/harness.js';

const size = Number(process.env.BENCH_SAVE_MIB || 200) << 20;
const chunks = (process.env.BENCH_CHUNKS || '0,1,4,16').split(',').map(Number);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

function startProbe(app) {
  return app.browser.execute(() => {
    window.__probe = { times: [], stop: false };
    const tick = () => {
      if (window.__probe.stop) return;
      const started = performance.now();
      window.__QAVO_HOST__.invoke('list_open_tool_windows').then(() => {
        window.__probe.times.push({ at: Date.now(), ms: performance.now() - started });
        setTimeout(tick, 25);
      });
    };
    tick();
    return true;
  });
}
function stopProbe(app, from, to) {
  return app.browser.execute((from, to) => {
    window.__probe.stop = true;
    return window.__probe.times.filter((t) => t.at >= from && t.at <= to);
  }, from, to);
}

for (const chunkMiB of chunks) {
  const app = await launchApp();
  try {
    await app.browser.setTimeout({ script: 600000 });
    await app.invoke('open_tool_window', { toolId: 'echo-tool', title: 'Echo' });
    await app.switchTo('tool-echo-tool');
    await startProbe(app);
    await app.switchTo('main');
    await startProbe(app);
    const sent = await app.browser.execute(async (size, chunkMiB) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
      await new Promise((r) => setTimeout(r, 200));
      const from = Date.now();
      const step = chunkMiB ? chunkMiB << 20 : size;
      let posts = 0;
      for (let at = 0; at < size; at += step) {
        const r = await fetch('qavo://localhost/__qavo_bytes__', { method: 'POST', body: bytes.subarray(at, at + step) });
        if (!r.ok) return { from, to: Date.now(), error: await r.text() };
        await r.text();
        posts += 1;
      }
      return { from, to: Date.now(), posts };
    }, size, chunkMiB);
    const main = await stopProbe(app, sent.from, sent.to);
    await app.switchTo('tool-echo-tool');
    const tool = await stopProbe(app, sent.from, sent.to);
    await app.switchTo('main');
    const line = (calls) => `${calls.length} calls, median ${median(calls.map((t) => t.ms)).toFixed(1)} ms, longest ${Math.max(0, ...calls.map((t) => t.ms)).toFixed(1)} ms`;
    console.log(`chunk ${chunkMiB || 'whole'} MiB: ${size >> 20} MiB in ${sent.to - sent.from} ms (${sent.posts ?? sent.error}) | main ${line(main)} | tool ${line(tool)}`);
  } finally {
    await app.quit();
  }
}
stopDriver();
