// Search texts of the record pages: built once per record object and kept
// while that object lives, so that filtering on every keystroke and every
// re-render does not rebuild them.

/** Joins the non-empty parts with line breaks, lower-cased. */
export function joinSearchParts(parts: unknown[]): string {
  return parts
    .filter((p): p is string | number => (typeof p === "string" && p !== "") || typeof p === "number")
    .map(String)
    .join("\n")
    .toLowerCase();
}

/** JSON of a value for the search text; nothing for a missing value. */
export function jsonPart(value: unknown): string {
  if (value === undefined || value === null) return "";
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

export function spaceJoined(list: unknown): string {
  return Array.isArray(list) ? list.filter((v) => typeof v === "string" && v !== "").join(" ") : "";
}

/** A cached search text function for one kind of record. */
export function searchTextCache<T extends object>(build: (record: T) => string): (record: T) => string {
  const cache = new WeakMap<T, string>();
  return (record) => {
    let text = cache.get(record);
    if (text === undefined) {
      text = build(record);
      cache.set(record, text);
    }
    return text;
  };
}
