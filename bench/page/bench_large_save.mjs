// Other calls while a large picture is saved: the main page saves 250 MiB
// with save_binary_asset (posted as bytes) while a tool window and the main
// page itself each call a synchronous command every 25 ms. Reports the save's
// time and, per window, how many calls were answered during it, their median
// and their longest answer time. Run it against this build and a baseline:
//   bash bench/page/run.sh [build-dir] large-save
import { launchApp, stopDriver } from '../../tests/e2e/lib/harness.js';
import { median, startProbe, stopProbe } from './probe.mjs';

const size = Number(process.env.BENCH_SAVE_MIB || 250) << 20;

const app = await launchApp();
try {
  await app.browser.setTimeout({ script: 600000 });
  await app.invoke('open_tool_window', { toolId: 'echo-tool', title: 'Echo' });
  await app.switchTo('tool-echo-tool');
  await startProbe(app);
  await app.switchTo('main');
  await startProbe(app);
  const saved = await app.browser.execute(async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
    await new Promise((r) => setTimeout(r, 200));
    const from = Date.now();
    const result = await window.__QAVO_HOST__.invoke('save_binary_asset', {
      defaultFilename: 'bench-large.bin', subdir: 'temp', contentType: 'application/octet-stream', bytes,
    }).then((r) => r.bytes, (text) => String(text));
    return { from, to: Date.now(), result };
  }, size);
  const main = await stopProbe(app, saved.from, saved.to);
  await app.switchTo('tool-echo-tool');
  const tool = await stopProbe(app, saved.from, saved.to);
  await app.switchTo('main');
  console.log(`save of ${size >> 20} MiB: ${saved.to - saved.from} ms, result ${saved.result}`);
  for (const [name, calls] of [['main page', main], ['tool window', tool]]) {
    const times = calls.map((t) => t.ms);
    const worst = calls.reduce((a, b) => (b.ms > (a ? a.ms : -1) ? b : a), null);
    // When the longest call was answered, from the start of the save.
    const when = worst ? ` (answered at +${worst.at - saved.from} ms)` : '';
    console.log(`${name.padEnd(11)}: ${String(times.length).padStart(4)} calls answered during the save, `
      + `median ${median(times).toFixed(1)} ms, longest ${Math.max(0, ...times).toFixed(1)} ms${when}`);
  }
} finally {
  await app.quit();
  stopDriver();
}
