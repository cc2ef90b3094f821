import { describe, expect, it } from "vitest";
import {
  createId,
  makeLog,
  makeSlowOperationLog,
  makeStorageErrorLog,
  mergeLogRecords,
  normalizeLogRecord,
  nowIso,
  redactLogText,
  sanitizeLogForExport,
  sanitizeLogMetadata,
  shortenPathForDisplay,
} from "./logs";

const key40 = "sk-" + "a1B2c3D4e5".repeat(4);
const jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3.SflKxwRJSMeKKF2QT4fw";

describe("redactLogText", () => {
  it.each([
    ["bearer header", 'Authorization: Bearer abc.def-123 failed', "Authorization: Bearer [redacted] failed"],
    ["basic header", "Authorization: Basic dXNlcjpwYXNz failed", "Authorization: Basic [redacted] failed"],
    ["40-character key", `key ${key40} rejected`, "key sk-[redacted] rejected"],
    ["api key assignment", 'apiKey="secret-value-1" sent', "apiKey=[redacted-secret] sent"],
    ["password in JSON text", '{"password": "hunter22"}', '{"password": "[redacted]"}'],
    ["JWT", `got ${jwt} back`, "got [redacted-jwt] back"],
    ["image data URL", "img data:image/png;base64,iVBORw0KGgo= end", "img [redacted-data-url] end"],
    ["other data URL", "pdf data:application/pdf;base64,JVBERi0= end", "pdf [redacted-data-url] end"],
    ["https URL", "call https://api.example.com/v1/chat?x=1 failed", "call [redacted-url] failed"],
    ["windows path", "saved C:\\Users\\alice\\Pictures\\shot.png", "saved .../Pictures/shot.png"],
    ["windows path with spaces", 'open "D:\\My Work\\shop\\a b.png"', 'open ".../shop/a b.png"'],
    ["unc path", "read \\\\nas\\share\\x\\y.png", "read .../x/y.png"],
    ["file url", "file:///home/alice/a/b.png)", "file://.../a/b.png"],
    ["home path with extension", "wrote /home/alice/shop/a.png, ok", "wrote .../shop/a.png, ok"],
    ["linux path without extension", "workspace /home/alice/qavo/assets", "workspace .../qavo/assets"],
    ["root path", "cwd=/root/secret-place/data", "cwd=.../secret-place/data"],
    ["path after a full-width colon", "保存失败：/home/alice/shop/a.png。", "保存失败：.../shop/a.png。"],
    ["mounted media", "(/media/bob/usb/photos)", "(.../usb/photos)"],
    ["run media", "at /run/media/bob/disk/x.jpg", "at .../disk/x.jpg"],
    ["otp code", "login code=123456 sent", "login code=[redacted] sent"],
    ["browser-session pseudo path stays", "kept browser-session:photo.png", "kept browser-session:photo.png"],
  ])("%s", (_name, input, expected) => {
    expect(redactLogText(input)).toBe(expected);
  });

  it("caps a 5000-character text at 600 plus a marker", () => {
    const out = redactLogText("字".repeat(5000));
    expect(out).toBe("字".repeat(600) + "...[truncated]");
  });

  it("is stable when applied twice", () => {
    const once = redactLogText(`Authorization: Bearer tok ${key40} C:\\a\\b\\c.png https://x.y`);
    expect(redactLogText(once)).toBe(once);
  });
});

describe("shortenPathForDisplay", () => {
  it.each([
    ["", ""],
    ["browser-session:a.png", "browser-session:a.png"],
    ["C:\\a\\b\\c.png", ".../b/c.png"],
    ["/single", ".../single"],
    ["///", "[redacted-path]"],
  ])("%s → %s", (input, expected) => {
    expect(shortenPathForDisplay(input)).toBe(expected);
  });
});

describe("sanitizeLogMetadata", () => {
  it.each([
    ["systemPrompt", "[redacted]"],
    ["system_prompt", "[redacted]"],
    ["api_key", "[redacted]"],
    ["fileName", "[redacted]"],
    ["prompt", "[redacted]"],
    ["sellingPoints", "[redacted]"],
    ["sourceRemoteUrl", "[redacted]"],
    ["promptLength", "visible"],
    ["toolId", "visible"],
  ])("key %s", (key, expected) => {
    const out = sanitizeLogMetadata({ [key]: "visible" }) as Record<string, unknown>;
    expect(out[key]).toBe(expected);
  });

  it("marks a shared reference as circular, cuts depth and converts dates", () => {
    const shared = { a: 1 };
    const cyclic: Record<string, unknown> = { name: "x" };
    cyclic.self = cyclic;
    let deep: Record<string, unknown> = { leaf: true };
    for (let i = 0; i < 10; i += 1) deep = { next: deep };
    const out = sanitizeLogMetadata({
      first: shared,
      second: shared,
      cyclic,
      deep,
      when: new Date("2026-01-02T03:04:05.000Z"),
      note: "see https://x.example/a",
    }) as Record<string, unknown>;
    expect(out.first).toEqual({ a: 1 });
    expect(out.second).toBe("[circular]");
    expect((out.cyclic as Record<string, unknown>).self).toBe("[circular]");
    expect(JSON.stringify(out.deep)).toContain("[truncated-depth]");
    expect(out.when).toBe("2026-01-02T03:04:05.000Z");
    expect(out.note).toBe("see [redacted-url]");
  });
});

describe("builders", () => {
  it("createId and nowIso have the expected shapes", () => {
    expect(createId("task")).toMatch(/^task_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(nowIso()).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  });

  it("makeLog redacts texts and metadata and keeps given id and time", () => {
    const log = makeLog({
      id: "log_given",
      createdAt: "2026-01-01T00:00:00.000Z",
      level: "info",
      category: "app",
      event: "x.y",
      scope: "测试",
      message: `key ${key40}`,
      detail: "C:\\Users\\bob\\a\\b.txt",
      metadata: { apiKey: "abc", n: 1 },
    });
    expect(log.id).toBe("log_given");
    expect(log.createdAt).toBe("2026-01-01T00:00:00.000Z");
    expect(log.message).toBe("key sk-[redacted]");
    expect(log.detail).toBe(".../a/b.txt");
    expect(log.metadata).toEqual({ apiKey: "[redacted]", n: 1 });
    expect("stack" in log).toBe(false);
  });

  it("normalizeLogRecord fills defaults in field order", () => {
    const log = normalizeLogRecord({ scope: "生成任务", message: "m", createdAt: "2026-01-01T00:00:00.000Z" });
    expect(log.category).toBe("task");
    expect(log.event).toBe("legacy.event");
    expect(log.level).toBe("info");
    expect(Object.keys(log)).toEqual(["id", "level", "category", "event", "scope", "message", "createdAt"]);
    expect(normalizeLogRecord({ scope: "模型与 API" }).category).toBe("provider");
    expect(normalizeLogRecord({ scope: "系统设置" }).category).toBe("storage");
    expect(normalizeLogRecord(null).category).toBe("app");
  });

  it.each([
    [299, null, undefined],
    [300, "info", false],
    [2000, "warning", true],
  ])("slow operation of %i ms", (ms, level, recoverable) => {
    const log = makeSlowOperationLog({ scope: "s", event: "e.slow", message: "m", durationMs: ms });
    if (level === null) expect(log).toBeNull();
    else {
      expect(log?.level).toBe(level);
      expect(log?.recoverable).toBe(recoverable);
      expect(log?.durationMs).toBe(ms);
    }
  });

  it("makeStorageErrorLog carries the normalised code", () => {
    const log = makeStorageErrorLog({ error: "sqlite_locked: busy", scope: "本地记录", event: "e", message: "写入失败" });
    expect(log.message).toBe("写入失败");
    expect(log.category).toBe("storage");
    expect(log.metadata).toMatchObject({ errorCode: "sqlite_locked", retryable: true, recoverable: true });
  });
});

describe("mergeLogRecords", () => {
  const a = normalizeLogRecord({ id: "a", message: "a", createdAt: "2026-01-01T00:00:01.000Z" });
  const b = normalizeLogRecord({ id: "b", message: "b", createdAt: "2026-01-01T00:00:02.000Z" });

  it("returns the same array when nothing is new, even with changed texts", () => {
    const current = [b, a];
    expect(mergeLogRecords([], current)).toBe(current);
    expect(mergeLogRecords([{ ...a, message: "changed" }], current)).toBe(current);
  });

  it("lets incoming win, sorts newest first and caps", () => {
    const c = { id: "c", message: "c", createdAt: "2026-01-01T00:00:03.000Z" };
    const merged = mergeLogRecords([c, { ...a, message: "new a" }], [b, a], 2);
    expect(merged.map((r) => r.id)).toEqual(["c", "b"]);
    const all = mergeLogRecords([c, { ...a, message: "new a" }], [b, a]);
    expect(all.map((r) => r.id)).toEqual(["c", "b", "a"]);
    expect(all[2].message).toBe("new a");
  });
});

describe("sanitizeLogForExport", () => {
  it("redacts export metadata by key and caps arrays and stacks", () => {
    const record = normalizeLogRecord({
      id: "x",
      message: "ok",
      createdAt: "2026-01-01T00:00:00.000Z",
      metadata: { items: Array.from({ length: 200 }, (_, i) => i), toolId: "main-image" },
    });
    record.metadata = {
      ...record.metadata,
      errorCode: "sqlite_locked",
      avatarDataUrl: "data:image/png;base64,AAA",
      dir: "/home/alice/shop/assets",
      deep: { a: { b: { c: { d: { e: { f: 1 } } } } } },
    };
    record.stack = "Error\n" + "at x (C:\\a\\b\\c.js)\n".repeat(200);
    const out = sanitizeLogForExport(record);
    const meta = out.metadata as Record<string, unknown>;
    expect(meta.errorCode).toBe("[redacted]");
    expect(meta.avatarDataUrl).toBe("[redacted]");
    expect((meta.items as unknown[]).length).toBe(80);
    expect(meta.toolId).toBe("main-image");
    expect(meta.dir).toBe(".../shop/assets");
    expect(JSON.stringify(meta.deep)).toContain("[truncated]");
    expect(out.stack!.length).toBeLessThanOrEqual(1600);
    expect(out.stack).not.toContain("C:\\a");
  });
});
