// How the engine carries a large request body: BENCH_SAVE_MIB (default 200)
// posted to the upload scheme as one body and in pieces of each size in
// BENCH_CHUNKS (MiB, 0 = one body; default 0,1,4,16), each on a fresh launch,
// while the main page and a tool window call every 25 ms. Reports the time
// and the calls' median and longest answer. Raw posts: nothing is saved.
//   bash bench/page/run.sh [build-dir] upload-transport
import { launchApp, stopDriver } from '../../tests/e2e/lib/harness.js';
import { median, startProbe, stopProbe } from './probe.mjs';

const size = Number(process.env.BENCH_SAVE_MIB || 200) << 20;
const chunks = (process.env.BENCH_CHUNKS || '0,1,4,16').split(',').map(Number);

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
    const line = (calls) => {
      const times = calls.map((t) => t.ms);
      return `${times.length} calls, median ${median(times).toFixed(1)} ms, longest ${Math.max(0, ...times).toFixed(1)} ms`;
    };
    const how = chunkMiB ? `in ${chunkMiB} MiB pieces` : 'as one body';
    console.log(`${size >> 20} MiB ${how}: ${sent.to - sent.from} ms (${sent.posts ?? sent.error} posts)`
      + ` | main page ${line(main)} | tool window ${line(tool)}`);
  } finally {
    await app.quit();
  }
}
stopDriver();
