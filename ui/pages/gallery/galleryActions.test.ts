import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { batchRelocate, openAsset, relocateAsset, removeAsset, removeAssets, scanMissingFiles } from "./galleryActions";

let fake: FakeHost;
let logs: LogRecord[];
const addLogs = (entries: Array<Partial<LogRecord>>) => logs.push(...(entries as LogRecord[]));
const events = () => logs.map((l) => [l.level, l.event, l.message]);
const asset = (id: string, filePath?: string): AssetRecord => ({
  id,
  taskId: "t",
  type: "image",
  title: `资产 ${id}`,
  uri: "",
  assetRole: "final",
  filePath,
  metadata: { toolId: "main-image" },
  createdAt: "2026-02-28T00:00:00.000Z",
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-03-01T00:00:00.000Z"));
  fake = installFakeHost();
  logs = [];
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe("opening an asset's location", () => {
  it("a browser-session asset is marked missing at once, never checked on disk", async () => {
    expect(await openAsset(asset("s", "browser-session:a.png"), addLogs)).toEqual({ missing: true, notice: null });
    expect(fake.callsOf("file_exists")).toHaveLength(0);
    expect(events()).toEqual([["warning", "gallery.asset_path_missing", "画廊产物没有可打开的本地文件路径"]]);
  });

  // Only a file the disk denies is marked missing; a failure to show an
  // existing one tells the seller why and marks nothing.
  it.each<[string, () => void, boolean, string | null, string[]]>([
    ["revealed", () => undefined, false, null, ["info", "gallery.asset_revealed", "已打开画廊文件位置"]],
    ["file gone", () => fake.handle("file_exists", () => false), true, null, ["warning", "gallery.asset_file_missing", "画廊文件不存在，需要重新定位"]],
    [
      "no file manager",
      () => fake.failNext("reveal_path", "file_io_error: 打开系统文件管理器失败：no file manager"),
      false,
      "无法打开文件位置：打开系统文件管理器失败：no file manager",
      ["error", "gallery.asset_reveal_failed", "打开画廊文件位置失败"],
    ],
    [
      "not revealed",
      () => fake.handle("reveal_path", () => false),
      false,
      "无法打开文件位置：系统文件管理器没有打开该位置。",
      ["warning", "gallery.asset_reveal_failed", "无法打开画廊文件位置"],
    ],
    ["check failed", () => fake.failNext("file_exists", "boom"), false, "无法打开文件位置：boom", ["error", "gallery.asset_file_check_failed", "检测画廊文件是否存在失败"]],
  ])("%s", async (_name, arrange, marked, notice, log) => {
    arrange();
    expect(await openAsset(asset("a", "/w/assets/a.png"), addLogs)).toEqual({ missing: marked, notice });
    expect(events()).toEqual([log]);
    expect(logs[0]).toMatchObject({ category: "storage", scope: "画廊", metadata: { assetId: "a", title: "资产 a" } });
  });
});

describe("scanning for missing files", () => {
  it("collects assets without a real file and those whose file is gone", async () => {
    fake.handle("file_exists", (args) => args.path !== "/w/gone.png");
    const found = await scanMissingFiles([asset("a", "/w/a.png"), asset("b", "/w/gone.png"), asset("c"), asset("d", "browser-session:d.png")], addLogs);
    expect([...found!].sort()).toEqual(["b", "c", "d"]);
    expect(fake.callsOf("file_exists").map((c) => c.args!.path)).toEqual(["/w/a.png", "/w/gone.png"]);
    expect(logs[0]).toMatchObject({ level: "warning", recoverable: true, message: "画廊文件完整性检测发现缺失文件", metadata: { checkedAssets: 4, missingAssets: 3 } });
  });

  it("a failed check stops the scan with null and the error log", async () => {
    fake.failNext("file_exists", "permission denied");
    expect(await scanMissingFiles([asset("a", "/w/a.png")], addLogs)).toBeNull();
    expect(events()).toEqual([["error", "gallery.file_integrity_scan_failed", "画廊文件完整性检测失败"]]);
  });
});

describe("relocating", () => {
  it("one asset: the chosen file is written with its address and the old path in metadata", async () => {
    fake.handle("select_local_file", () => "/home/u/moved/a.png");
    const next = await relocateAsset(asset("a", "/w/a.png"), addLogs);
    expect(next).toMatchObject({
      filePath: "/home/u/moved/a.png",
      uri: fake.convertFileSrc("/home/u/moved/a.png"),
      metadata: { toolId: "main-image", previousFilePath: "/w/a.png", relocatedAt: "2026-03-01T00:00:00.000Z" },
    });
    expect(fake.records.asset.get("a")).toEqual(next);
    expect(events()).toEqual([["info", "gallery.asset_relocated", "画廊资产已重新定位本地文件"]]);
  });

  it("a record that cannot be written keeps the asset as it was", async () => {
    fake.handle("select_local_file", () => "/home/u/a.png");
    fake.handle("upsert_runtime_record", () => false);
    expect(await relocateAsset(asset("a", "/w/a.png"), addLogs)).toBeNull();
    expect(logs[0]).toMatchObject({
      event: "gallery.asset_relocate_record_failed",
      detail: "upsertRuntimeRecord(asset) returned false",
      metadata: { assetId: "a", previousFilePath: "/w/a.png", filePath: ".../u/a.png" },
    });
  });

  it("a cancelled choice does nothing", async () => {
    expect(await relocateAsset(asset("a", "/w/a.png"), addLogs)).toBeNull();
    expect(fake.callsOf("upsert_runtime_record")).toHaveLength(0);
    expect(logs).toEqual([]);
  });

  it("in a batch: names without an extension are skipped, matches written, write failures counted", async () => {
    fake.handle("select_local_dir", () => "/home/u/found");
    fake.handle("find_files_by_names", () => ({ "a.png": "/home/u/found/A.PNG", "b.png": "/home/u/found/b.png" }));
    fake.handle("upsert_runtime_record", (args) => (args.payload as AssetRecord).id !== "b");
    const running = vi.fn();
    const assets = [asset("a", "/w/x/A.PNG"), asset("b", "C:\\old\\b.png"), asset("c", "/w/c.png"), asset("n", "/w/noext"), asset("ok", "/w/ok.png")];
    const written = await batchRelocate(assets, new Set(["a", "b", "c", "n"]), addLogs, running);
    expect(fake.callsOf("find_files_by_names")[0].args).toEqual({ rootDir: "/home/u/found", fileNames: ["a.png", "b.png", "c.png"], maxDepth: 8 });
    expect(written.map((a) => [a.id, a.filePath, a.metadata!.batchRelocateRootDir])).toEqual([["a", "/home/u/found/A.PNG", "/home/u/found"]]);
    expect(running.mock.calls).toEqual([[true], [false]]);
    expect(events()).toEqual([
      ["error", "gallery.assets_batch_relocate_record_failed", "部分画廊批量重新定位记录写入失败"],
      ["warning", "gallery.assets_batch_relocated", "画廊缺失文件已批量重新定位"],
    ]);
    expect(logs[1].metadata).toMatchObject({ missingAssets: 4, relocatableAssets: 3, relocatedAssets: 1, recordFailedAssets: 1, unmatchedAssets: 1, relocatedAssetIds: ["a"] });
    expect(logs[1].recoverable).toBe(true);
  });

  it("in a batch without any file name: skipped before any dialog", async () => {
    expect(await batchRelocate([asset("n", "/w/noext"), asset("e")], new Set(["n"]), addLogs, vi.fn())).toEqual([]);
    expect(fake.callsOf("select_local_dir")).toHaveLength(0);
    expect(logs[0]).toMatchObject({ event: "gallery.assets_batch_relocate_skipped", metadata: { missingAssets: 2, relocatableAssets: 0 } });
  });
});

describe("removing", () => {
  it.each<[string, boolean, () => void, Record<string, boolean>, [string, string, string]]>([
    ["record only", false, () => undefined, { recordDeleted: true, fileDeleted: false }, ["info", "gallery.asset_removed", "已从画廊移除记录"]],
    ["with its file", true, () => undefined, { recordDeleted: true, fileDeleted: true }, ["info", "gallery.asset_removed_with_file", "画廊记录和本地文件已删除"]],
    [
      "file deletion refused",
      true,
      () => fake.handle("delete_local_file", () => false),
      { recordDeleted: true, fileDeleted: false },
      ["warning", "gallery.asset_file_delete_failed", "画廊记录已移除，但本地文件删除失败"],
    ],
  ])("%s", async (_name, withFile, arrange, outcome, summary) => {
    fake.seed("asset", [asset("a", "/w/a.png")]);
    arrange();
    expect(await removeAsset(asset("a", "/w/a.png"), withFile, addLogs)).toMatchObject(outcome);
    expect(fake.records.asset.has("a")).toBe(false);
    expect(events().at(-1)).toEqual(summary);
    expect(logs.at(-1)!.metadata).toMatchObject({ ...outcome, deleteFileRequested: withFile });
  });

  it("a record that cannot be deleted keeps its file and its card", async () => {
    fake.handle("delete_runtime_record", () => false);
    const outcome = await removeAsset(asset("a", "/w/a.png"), true, addLogs);
    expect(outcome.recordDeleted).toBe(false);
    expect(fake.callsOf("delete_local_file")).toHaveLength(0);
    expect(events()).toEqual([
      ["error", "gallery.asset_record_delete_failed", "画廊记录删除失败"],
      ["warning", "gallery.asset_remove_failed", "画廊记录删除失败，产物仍保留在画廊中"],
    ]);
    expect(logs[0].detail).toBe("deleteRuntimeRecord(asset) returned false");
  });

  it("a batch counts deleted and failed records and files", async () => {
    fake.handle("delete_runtime_record", (args) => args.id !== "b");
    fake.handle("delete_local_file", (args) => args.path !== "/w/c.png");
    const removed = await removeAssets([asset("a", "/w/a.png"), asset("b", "/w/b.png"), asset("c", "/w/c.png"), asset("d")], true, addLogs);
    expect([...removed]).toEqual(["a", "c", "d"]);
    expect(fake.callsOf("delete_local_file").map((c) => c.args!.path)).toEqual(["/w/a.png", "/w/c.png"]);
    expect(logs.at(-1)).toMatchObject({
      level: "warning",
      event: "gallery.assets_batch_removed_with_files",
      message: "批量移除完成，但部分记录或本地文件删除失败",
      metadata: { assetCount: 4, recordDeletedCount: 3, recordDeleteFailedCount: 1, deleteFilesRequested: true, fileDeletedCount: 1, fileDeleteFailedCount: 1 },
    });
  });
});
