// A probe of other calls while something large is under way: the current
// window calls list_open_tool_windows every 25 ms; stopProbe returns the
// answer times of the calls made between `from` and `to`.
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

export function startProbe(app) {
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

export function stopProbe(app, from, to) {
  return app.browser.execute((from, to) => {
    window.__probe.stop = true;
    return window.__probe.times.filter((t) => t.at >= from && t.at <= to);
  }, from, to);
}
