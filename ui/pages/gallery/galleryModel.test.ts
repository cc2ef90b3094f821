import { describe, expect, it, vi } from "vitest";
import type { AssetRecord } from "../../shell/records";
import {
  categoryCounts,
  createGalleryNotices,
  createdAfterFor,
  filterGalleryAssets,
  galleryToolId,
  galleryToolName,
  galleryToolOptions,
  isGalleryVisibleAsset,
  pathWarningCount,
  relocatableFileName,
  type GalleryFilters,
} from "./galleryModel";
import { searchTextCache } from "../records/searchText";

const now = Date.parse("2026-03-01T00:00:00.000Z");
const daysAgo = (d: number) => new Date(now - d * 86400000).toISOString();
const asset = (over: Partial<AssetRecord> = {}): AssetRecord => ({
  id: over.id ?? "a",
  taskId: "t",
  type: "image",
  title: "标题",
  uri: "",
  createdAt: daysAgo(1),
  ...over,
});

describe("which assets the gallery shows", () => {
  it.each<[string, Partial<AssetRecord>, boolean]>([
    ["final but not reusable", { assetRole: "final", reusable: false }, false],
    ["hidden from the gallery", { source: "export", galleryVisible: false }, false],
    ["temporary even when reusable", { assetRole: "temp", reusable: true }, false],
    ["draft", { assetRole: "draft", source: "export" }, false],
    ["an export by source", { source: "export" }, true],
    ["an export by role", { assetRole: "export" }, true],
    ["final", { assetRole: "final" }, true],
    ["reusable", { reusable: true }, true],
    ["generated without role, flag or path", { source: "generated" }, false],
    ["generated with a path", { source: "generated", filePath: "/w/a.png" }, true],
    ["a path but no source", { filePath: "/w/a.png" }, false],
  ])("%s → %s", (_name, over, shown) => {
    expect(isGalleryVisibleAsset(asset(over))).toBe(shown);
  });

  it.each<[Partial<AssetRecord>, string, string]>([
    [{ toolId: "main-image" }, "main-image", "电商套图生成"],
    [{ metadata: { toolId: "main-image", toolName: "自定义名" } }, "main-image", "自定义名"],
    [{ source: "export" }, "local-export", "本地导出"],
    [{}, "unknown-tool", "未知工具"],
  ])("tool of %j", (over, id, name) => {
    expect([galleryToolId(asset(over)), galleryToolName(asset(over))]).toEqual([id, name]);
  });
});

describe("local filter and bars", () => {
  const base: GalleryFilters = { category: "all", toolId: "all", days: "30", createdAfter: createdAfterFor("30", now) };
  const list = [
    asset({ id: "img", type: "image", source: "generated", assetRole: "final", title: "乙", createdAt: daysAgo(2) }),
    asset({ id: "exp-img", type: "image", source: "generated", assetRole: "export", title: "甲", createdAt: daysAgo(1) }),
    asset({ id: "vid", type: "video", source: "export", title: "丙", toolId: "video-x", createdAt: daysAgo(3), filePath: "/w/v.mp4" }),
    asset({ id: "old", type: "image", assetRole: "final", createdAt: daysAgo(20) }),
    asset({ id: "bad-time", type: "image", assetRole: "final", createdAt: "yesterday" }),
  ];
  const ids = (f: Partial<GalleryFilters>, search = "", sort = "newest") =>
    filterGalleryAssets(list, { ...base, ...f }, search, sort).map((a) => a.id);

  it.each<[Partial<GalleryFilters>, string, string, string[]]>([
    [{}, "", "newest", ["exp-img", "img", "vid", "old"]],
    [{}, "", "oldest", ["old", "vid", "img", "exp-img"]],
    [{ category: "image" }, "", "newest", ["exp-img", "img", "old"]],
    [{ category: "export" }, "", "newest", ["exp-img", "vid"]],
    [{ category: "video" }, "", "newest", []],
    [{ toolId: "video-x" }, "", "newest", ["vid"]],
    [{ days: "7", createdAfter: createdAfterFor("7", now) }, "", "newest", ["exp-img", "img", "vid"]],
    [{}, "  V.MP4 ", "newest", ["vid"]],
  ])("filters %j, search %j, sort %s", (f, search, sort, expected) => {
    expect(ids(f, search, sort)).toEqual(expected);
  });

  it("sorts titles in Chinese collation", () => {
    // 标题 (biāo), 丙 (bǐng), 甲 (jiǎ), 乙 (yǐ)
    expect(ids({ days: "30" }, "", "title")).toEqual(["old", "vid", "exp-img", "img"]);
  });

  it("counts categories and the path warning", () => {
    expect(categoryCounts(list)).toEqual({ all: 5, image: 4, video: 0, export: 2 });
    expect(pathWarningCount(list, new Set())).toBe(4);
    expect(pathWarningCount(list, new Set(["vid", "gone"]))).toBe(1);
  });

  it("offers registry tools, then other tool ids found among the assets", () => {
    const options = galleryToolOptions(list);
    expect(options[0]).toEqual(["roi-calculator", "ROI / 利润计算器"]);
    expect(options.slice(-3).map(([id]) => id)).toEqual(["unknown-tool", "local-export", "video-x"]);
  });

  it("builds a record's search text once while the object lives", () => {
    const build = vi.fn((a: AssetRecord) => a.title.toLowerCase());
    const text = searchTextCache(build);
    const a = asset({ title: "ABC" });
    for (let i = 0; i < 5; i += 1) text(a);
    text({ ...a });
    expect(build).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["/w/assets/a.png", "a.png"],
    ["C:\\x\\y\\ b.JPG ", "b.JPG"],
    ["browser-session:c.png", "browser-session:c.png"],
    ["/w/assets/noext", undefined],
    ["", undefined],
  ])("file name of %j", (path, name) => {
    expect(relocatableFileName(path)).toBe(name);
  });
});

describe("the gallery's notice line", () => {
  it("a notice goes as the next action starts, and an overtaken action's notice is never shown", () => {
    const shown: Array<string | null> = [];
    const notices = createGalleryNotices((n) => shown.push(n));
    const first = notices.begin();
    first("无法打开文件位置：甲");
    expect(shown).toEqual([null, "无法打开文件位置：甲"]);

    // A second open starts while the first's answer is still out; then the preview closes.
    const slow = notices.begin();
    const next = notices.begin();
    slow("无法打开文件位置：乙");
    next(null);
    expect(shown.slice(2)).toEqual([null, null, null]);
    first("无法打开文件位置：甲");
    expect(shown).toHaveLength(5);
  });
});
