// Escape closes the dialog on top, one per key press. A dialog in the middle
// of its own operation (removing, cleaning up, optimising) stays open and
// keeps the key from the dialogs under it. One stack per window; the key
// listener is on the window only while a dialog is open.
import { useEffect, useRef } from "react";

export interface DialogEntry {
  close(): void;
  /** True while the dialog's own operation runs: Escape leaves it open. */
  busy(): boolean;
}

export interface EscapeKey {
  key: string;
  defaultPrevented?: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

interface KeyTarget {
  addEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
  removeEventListener(type: "keydown", listener: (event: KeyboardEvent) => void): void;
}

export interface DialogStack {
  /** Puts a dialog on top; returns its removal (safe to call twice). */
  open(entry: DialogEntry): () => void;
  /** Handles one key: true when Escape was taken by the top dialog (closed, or kept open while busy). */
  handleKey(event: EscapeKey): boolean;
  size(): number;
}

// Escape while an input method composes a character ends the composition,
// not the dialog; a key an inner control already took is left to it.
function isDialogEscape(event: EscapeKey): boolean {
  if (event.key !== "Escape" || event.defaultPrevented) return false;
  return !event.isComposing && event.keyCode !== 229;
}

export function createDialogStack(target: KeyTarget | null = typeof window === "undefined" ? null : window): DialogStack {
  const entries: DialogEntry[] = [];
  const onKey = (event: KeyboardEvent) => {
    if (stack.handleKey(event)) event.preventDefault();
  };
  const stack: DialogStack = {
    open(entry) {
      entries.push(entry);
      if (entries.length === 1) target?.addEventListener("keydown", onKey);
      return () => {
        const at = entries.lastIndexOf(entry);
        if (at < 0) return;
        entries.splice(at, 1);
        if (entries.length === 0) target?.removeEventListener("keydown", onKey);
      };
    },
    handleKey(event) {
      const top = entries[entries.length - 1];
      if (!top || !isDialogEscape(event)) return false;
      if (!top.busy()) top.close();
      return true;
    },
    size: () => entries.length,
  };
  return stack;
}

export const windowDialogs = createDialogStack();

/**
 * Registers a mounted dialog with the window's stack: Escape calls `close`
 * unless `busy`. The latest `close` and `busy` are used, so callers may pass
 * inline functions.
 */
export function useDialogEscape(close: () => void, busy = false, stack: DialogStack = windowDialogs): void {
  const latest = useRef({ close, busy });
  latest.current = { close, busy };
  useEffect(() => stack.open({ close: () => latest.current.close(), busy: () => latest.current.busy }), [stack]);
}
