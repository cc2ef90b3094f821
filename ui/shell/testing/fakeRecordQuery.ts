// The fake host's reading of record queries: the host's filters, substring
// search and sort orders over in-memory payloads, so that page tests see the
// same pages the real database would give.
type Payload = Record<string, unknown>;

const searchFields: Record<string, string[]> = {
  log: ["level", "category", "event", "scope", "message", "detail", "source", "taskId", "providerId", "platformId", "requestId"],
  task: [
    "toolName",
    "inputSummary",
    "productName",
    "modelName",
    "providerId",
    "platformId",
    "status",
    "errorSummary",
    "filePath",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "outputAssetIds",
    "metadata",
  ],
  asset: [
    "title",
    "productName",
    "toolName",
    "toolId",
    "modelName",
    "providerId",
    "platformId",
    "type",
    "source",
    "assetRole",
    "prompt",
    "filePath",
    "remoteUrl",
    "providerRequestId",
    "providerTaskId",
    "requestId",
    "taskId",
    "metadata",
  ],
  toolRun: ["toolId", "toolName", "status", "summary", "errorSummary"],
  roiHistory: ["productName", "platformId", "providerId", "mode", "cardExportName", "pdfExportName"],
};

/** A filter applies when given, not blank, and not exactly "all" (tested before trimming). */
function applied(value: unknown): string | undefined {
  if (typeof value !== "string" || value === "all") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

/** json_extract as text: strings as they are, objects and arrays as JSON. */
function extractText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

function recordTime(kind: string, record: Payload): string {
  const value = kind === "log" ? record.createdAt : record.createdAt ?? record.updatedAt;
  return extractText(value);
}

/** LIKE '%query%': "%" and "_" stay wildcards, letters compare without case. */
function likeMatcher(query: string): (text: string) => boolean {
  const pattern = [...query.toLowerCase()]
    .map((c) => (c === "%" ? ".*" : c === "_" ? "." : c.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
    .join("");
  const re = new RegExp(pattern, "s");
  return (text) => re.test(text.toLowerCase());
}

export function filterFakeRecords(kind: string, records: Payload[], options: Payload): Payload[] {
  const after = typeof options.createdAfter === "string" ? options.createdAfter.trim() : "";
  const level = kind === "log" ? applied(options.level) : undefined;
  const category = kind === "log" ? applied(options.category) : undefined;
  const status = kind === "task" ? applied(options.status) : undefined;
  const toolId = kind === "asset" ? applied(options.toolId) : undefined;
  const assetCategory =
    kind === "asset" && typeof options.assetCategory === "string" && options.assetCategory.trim() !== "" ? options.assetCategory : undefined;
  const query = typeof options.query === "string" ? options.query.trim() : "";
  const matches = query ? likeMatcher(query) : null;
  const fields = searchFields[kind] ?? [];
  return records.filter((r) => {
    if (typeof options.id === "string" && r.id !== options.id) return false;
    if (after && !(recordTime(kind, r) >= after)) return false;
    if (level !== undefined && r.level !== level) return false;
    if (category !== undefined && r.category !== category) return false;
    if (status !== undefined && r.status !== status) return false;
    if (toolId !== undefined) {
      const meta = (r.metadata ?? {}) as Payload;
      if (r.toolId !== toolId && meta.toolId !== toolId) return false;
    }
    if (assetCategory !== undefined && assetCategory !== "all") {
      if (assetCategory === "export") {
        if (r.source !== "export" && r.assetRole !== "export") return false;
      } else if (r.type !== assetCategory.trim() || r.source === "export") return false;
    }
    if (matches && !matches(fields.map((f) => extractText(r[f])).join(" "))) return false;
    return true;
  });
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function sortFakeRecords(kind: string, records: Payload[], sort: unknown): Payload[] {
  const list = [...records];
  const updated = (r: Payload) => extractText(r.updatedAt);
  if (kind === "asset" && sort === "title") {
    return list.sort(
      (a, b) => compareText(extractText(a.title).toLowerCase(), extractText(b.title).toLowerCase()) || compareText(updated(b), updated(a)),
    );
  }
  if (kind === "task" && sort === "progress") {
    return list.sort((a, b) => (Number(b.progress) || 0) - (Number(a.progress) || 0) || compareText(updated(b), updated(a)));
  }
  const time = (r: Payload) => (kind === "log" ? extractText(r.createdAt) : extractText(r.createdAt ?? r.updatedAt));
  const key = kind === "toolRun" || kind === "roiHistory" ? updated : time;
  list.sort((a, b) => compareText(key(b), key(a)));
  return sort === "oldest" ? list.reverse() : list;
}

export function queryFakeRecords(kind: string, records: Payload[], options: Payload): Payload[] {
  const list = sortFakeRecords(kind, filterFakeRecords(kind, records, options), options.sort);
  const offset = typeof options.offset === "number" ? options.offset : 0;
  const raw = typeof options.limit === "number" ? options.limit : 100;
  const limit = Math.min(500, Math.max(1, raw));
  return list.slice(offset, offset + limit);
}
