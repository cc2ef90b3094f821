// Idle-time scheduling. WebKitGTK has no requestIdleCallback, so the timer
// fallbacks are the paths that actually run in the desktop.

type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void, opts?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

export function runWhenIdle(work: () => void, idleTimeout: number, fallbackDelay: number): () => void {
  const w = (typeof window !== "undefined" ? window : undefined) as IdleWindow | undefined;
  let cancelled = false;
  const run = () => {
    if (!cancelled) work();
  };
  if (w && typeof w.requestIdleCallback === "function") {
    const id = w.requestIdleCallback(run, { timeout: idleTimeout });
    return () => {
      cancelled = true;
      w.cancelIdleCallback?.(id);
    };
  }
  const timer = setTimeout(run, fallbackDelay);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}

/** Runs the check once when idle (with the timeout), else after the delay; cancelled checks never run. */
export function scheduleIdleCheck(check: () => void, delay = 120, idleTimeout = 1800): () => void {
  return runWhenIdle(check, idleTimeout, delay);
}
