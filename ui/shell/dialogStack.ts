// The window's open dialogs. Escape closes the dialog on top, one per key
// press; a dialog in the middle of its own operation (removing, cleaning up,
// optimising) stays open and keeps the key from the dialogs under it. Tab and
// Shift+Tab go round inside the top modal dialog. One stack per window; the
// key listener is on the window only while a dialog is open.
import { useCallback, useEffect, useRef } from "react";
import { enterDialog, wrapTab } from "./focusTrap";

export interface DialogEntry {
  close(): void;
  /** True while the dialog's own operation runs: Escape leaves it open. */
  busy(): boolean;
  /** The mounted dialog element of a modal dialog, which keeps Tab inside it. */
  modalElement?(): HTMLElement | null;
}

export interface EscapeKey {
  key: string;
  shiftKey?: boolean;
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
  /**
   * Handles one key: true when the key was taken — Escape by the top dialog
   * (closed, or kept open while busy), Tab to go round inside the top modal one.
   */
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
  const keepTabInside = (event: EscapeKey): boolean => {
    if (event.defaultPrevented) return false;
    const modal = [...entries].reverse().find((entry) => entry.modalElement?.());
    const element = modal?.modalElement?.();
    if (!element) return false;
    const next = wrapTab(element, !!event.shiftKey, element.ownerDocument.activeElement);
    if (!next) return false;
    next.focus();
    return true;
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
      if (event.key === "Tab") return keepTabInside(event);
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
 * Makes a mounted dialog one of the window's dialogs: Escape calls `close`
 * unless `busy`; attach the returned ref to the dialog element and the focus
 * moves into it when it appears, stays inside it (a modal one: the rest of the
 * window is inert meanwhile) and goes back to the opener when it goes. The
 * latest `close` and `busy` are used, so callers may pass inline functions.
 */
export function useDialog<T extends HTMLElement = HTMLElement>(
  close: () => void,
  busy = false,
  { modal = true, stack = windowDialogs }: { modal?: boolean; stack?: DialogStack } = {},
): (element: T | null) => (() => void) | undefined {
  const latest = useRef({ close, busy });
  latest.current = { close, busy };
  const mounted = useRef<HTMLElement | null>(null);
  useEffect(
    () =>
      stack.open({
        close: () => latest.current.close(),
        busy: () => latest.current.busy,
        modalElement: () => (modal ? mounted.current : null),
      }),
    [stack, modal],
  );
  return useCallback(
    (element: T | null) => {
      if (!element) return undefined;
      mounted.current = element;
      const leave = enterDialog(element, { modal });
      return () => {
        if (mounted.current === element) mounted.current = null;
        leave();
      };
    },
    [modal],
  );
}
