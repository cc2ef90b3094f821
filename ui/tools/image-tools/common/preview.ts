// The list a preview dialog walks through: the shown pictures of one group.

export interface PreviewItem {
  id: string;
  title: string;
  uri: string;
}

export interface PreviewList {
  items: PreviewItem[];
  index: number;
}

/**
 * Opens on the clicked item. When it is not in the list: "lenient" opens at
 * the first item, or shows the clicked one alone when the list is empty;
 * "strict" opens nothing.
 */
export function openPreview(items: readonly PreviewItem[], clicked: PreviewItem, mode: "lenient" | "strict" = "lenient"): PreviewList | null {
  const shown = items.filter((i) => typeof i.uri === "string" && i.uri !== "");
  const index = shown.findIndex((i) => i.id === clicked.id);
  if (index >= 0) return { items: shown, index };
  if (mode === "strict") return null;
  if (shown.length > 0) return { items: shown, index: 0 };
  return clicked.uri ? { items: [clicked], index: 0 } : null;
}

/** Previous (-1) or next (+1), wrapping around. */
export function stepPreview(list: PreviewList, delta: number): PreviewList {
  const n = list.items.length;
  if (n <= 1) return list;
  return { ...list, index: (((list.index + delta) % n) + n) % n };
}
