// Keeping the keyboard inside a dialog: the focus enters it when it opens,
// Tab and Shift+Tab go round inside it, the rest of the window is inert while
// a modal one is open, and the focus goes back to the opener when it closes.
// Plain DOM, no React, so it is tested on its own.

const candidates = [
  "a[href]",
  "area[href]",
  "button",
  "input",
  "select",
  "textarea",
  "iframe",
  "summary",
  "audio[controls]",
  "video[controls]",
  "[contenteditable]:not([contenteditable='false'])",
  "[tabindex]",
].join(",");

function reachable(element: HTMLElement): boolean {
  if (element.tabIndex < 0) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  if (element instanceof HTMLInputElement && element.type === "hidden") return false;
  if (element.closest("[inert], [hidden]")) return false;
  // The real engine knows what is laid out; a test document without layout does not.
  const visible = (element as { checkVisibility?: (options?: object) => boolean }).checkVisibility;
  return typeof visible === "function" ? visible.call(element, { visibilityProperty: true }) : true;
}

/** The elements Tab visits inside `root`, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(candidates)].filter(reachable);
}

/**
 * Where Tab (or Shift+Tab when `backwards`) goes from `active` so that it stays
 * inside `root`: the other end at either end or from outside, the dialog
 * itself when it holds nothing to focus, null when the engine's own move stays
 * inside.
 */
export function wrapTab(root: HTMLElement, backwards: boolean, active: Element | null): HTMLElement | null {
  const list = tabbables(root);
  if (list.length === 0) return root;
  const first = list[0];
  const last = list[list.length - 1];
  if (!active || !root.contains(active) || active === root) return backwards ? last : first;
  if (!backwards && active === last) return first;
  if (backwards && active === first) return last;
  return null;
}

/**
 * Marks every element outside `keep` inert (the siblings of `keep` and of each
 * of its ancestors up to the body) and returns the undoing of exactly what it
 * marked, so a dialog opened over another gives the one under it back.
 */
export function inertOutside(keep: HTMLElement): () => void {
  const marked: Element[] = [];
  for (let node: Element = keep; node.parentElement && node !== node.ownerDocument.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute("inert") || /^(SCRIPT|STYLE|LINK|TEMPLATE)$/.test(sibling.tagName)) continue;
      sibling.setAttribute("inert", "");
      marked.push(sibling);
    }
  }
  return () => {
    for (const element of marked) element.removeAttribute("inert");
  };
}

function focusable(element: Element | null): element is HTMLElement {
  return !!element && element.isConnected && typeof (element as HTMLElement).focus === "function" && !element.closest("[inert]");
}

/**
 * Takes the focus into `dialog` (its first tabbable element, or the dialog
 * itself) unless it already holds it, and, for a modal dialog, makes the rest
 * of the window inert. The returned function gives everything back and
 * returns the focus to the element that had it at the opening — unless the
 * user has since moved it somewhere else that is still there.
 */
export function enterDialog(dialog: HTMLElement, { modal = true }: { modal?: boolean } = {}): () => void {
  const doc = dialog.ownerDocument;
  const opener = doc.activeElement;
  const release = modal ? inertOutside(dialog) : () => {};
  if (!dialog.contains(doc.activeElement)) {
    const target = tabbables(dialog)[0] ?? dialog;
    if (target === dialog && !dialog.hasAttribute("tabindex")) dialog.tabIndex = -1;
    target.focus();
  }
  return () => {
    release();
    const now = doc.activeElement;
    const leftInside = !now || now === doc.body || dialog.contains(now) || !now.isConnected;
    if (leftInside && opener !== doc.body && focusable(opener)) opener.focus();
  };
}
