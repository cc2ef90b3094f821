import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogRecord } from "../../shell/logs";
import type { AssetRecord } from "../../shell/records";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import GalleryPage from "./GalleryPage";

let fake: FakeHost;
let logs: LogRecord[];
let exportJson: ReturnType<typeof vi.fn>;

const day = 86_400_000;
const asset = (i: number, over: Partial<AssetRecord> = {}): AssetRecord => ({
  id: `asset_${i}`,
  taskId: "t",
  type: "image",
  title: `图 ${String(i).padStart(2, "0")}`,
  uri: "",
  assetRole: "final",
  filePath: `/w/assets/a${i}.png`,
  toolId: "main-image",
  createdAt: new Date(Date.now() - day - i * 1000).toISOString(),
  ...over,
});

function Harness({ initial }: { initial: AssetRecord[] }) {
  const [assets, setAssets] = useState(initial);
  return (
    <GalleryPage
      assets={assets}
      providers={[]}
      setAssets={setAssets}
      addLogs={(e) => logs.push(...(e as LogRecord[]))}
      exportJson={exportJson as never}
    />
  );
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  fake = installFakeHost();
  logs = [];
  exportJson = vi.fn(async () => "/home/u/gallery.json");
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe("gallery page", () => {
  it("32 database matches page as 1-30 / 32 (a hidden one never shown); the category filter and the export read from the database", async () => {
    const all = Array.from({ length: 31 }, (_, i) => asset(i));
    fake.seed("asset", [...all, asset(99, { assetRole: "temp" })]);
    const { container } = render(<Harness initial={all.slice(0, 20)} />);
    await settle();
    // The database counts the temporary asset too; pages and exports keep only visible ones.
    expect(screen.getByText("1-30 / 32")).toBeTruthy();
    expect(container.querySelectorAll(".asset-card")).toHaveLength(30);
    expect(screen.getByText("已加载 20 个匹配素材，本地匹配 32 个。")).toBeTruthy();
    fireEvent.click(screen.getByText("下一页"));
    await settle();
    expect([...container.querySelectorAll(".asset-card")].map((c) => c.getAttribute("data-asset-id"))).toEqual(["asset_30"]);

    fireEvent.click(screen.getByText("导出匹配"));
    await settle();
    const [name, file, description] = exportJson.mock.calls[0];
    expect(name).toMatch(/^qavo-gallery-all-.*\.json$/);
    expect(description).toBe("QAVO 画廊素材 JSON");
    expect(file).toMatchObject({ exportScope: "all_matching", totalAssetCount: 20, filteredAssetCount: 20, databaseMatchCount: 32, exportedAssetCount: 31 });
    expect(file.filters).toEqual({ query: "", category: "all", toolId: "all", days: "30", createdAfter: expect.any(String), sort: "newest" });

    fireEvent.click(screen.getByText("视频"));
    await settle();
    expect(screen.getByText("没有符合筛选条件的画廊产物。最多显示最近 30 天内的可复用资产。")).toBeTruthy();
    expect(fake.callsOf("count_runtime_records").at(-1)!.args).toMatchObject({ options: { assetCategory: "video" } });
  });

  it("removing with the file deletes both and the card leaves; a failed record deletion keeps the card", async () => {
    fake.seed("asset", [asset(1), asset(2)]);
    const { container } = render(<Harness initial={[asset(1), asset(2)]} />);
    await settle();
    const card = container.querySelector('[data-asset-id="asset_1"]') as HTMLElement;
    fireEvent.click(within(card).getByText("移除"));
    const dialog = screen.getByRole("dialog", { name: "移除画廊产物" });
    expect(within(dialog).getByText("仅移除记录")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(within(dialog).getByText("移除并删除文件"));
    await settle();
    expect(fake.callsOf("delete_local_file").map((c) => c.args!.path)).toEqual(["/w/assets/a1.png"]);
    expect(fake.records.asset.has("asset_1")).toBe(false);
    expect(container.querySelector('[data-asset-id="asset_1"]')).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();

    fake.handle("delete_runtime_record", () => false);
    fireEvent.click(within(container.querySelector('[data-asset-id="asset_2"]') as HTMLElement).getByText("移除"));
    fireEvent.click(screen.getByText("仅移除记录"));
    await settle();
    expect(container.querySelector('[data-asset-id="asset_2"]')).not.toBeNull();
    expect(logs.at(-1)).toMatchObject({ level: "warning", event: "gallery.asset_remove_failed" });
  });

  it("selection feeds the batch removal; a scan marks missing files for relocation", async () => {
    fake.handle("file_exists", (args) => args.path !== "/w/assets/a2.png");
    const { container } = render(<Harness initial={[asset(1), asset(2), asset(3)]} />);
    await settle();
    fireEvent.click(screen.getByText("检测缺失"));
    await settle();
    const missingCard = container.querySelector('[data-asset-id="asset_2"]') as HTMLElement;
    expect(missingCard.className).toContain("missing-file");
    expect(screen.getByText("临时/缺失路径 1")).toBeTruthy();
    fake.handle("select_local_file", () => "/home/u/a2.png");
    fireEvent.click(within(missingCard).getByText("定位"));
    await settle();
    expect(container.querySelector('[data-asset-id="asset_2"]')!.className).not.toContain("missing-file");
    expect((fake.records.asset.get("asset_2") as AssetRecord).filePath).toBe("/home/u/a2.png");

    fireEvent.click(screen.getByText("选择本页"));
    expect(screen.getByText("批量移除 3")).toBeTruthy();
    fireEvent.click(screen.getByText("批量移除 3"));
    const dialog = screen.getByRole("dialog", { name: "批量移除画廊产物" });
    expect(within(dialog).getByText("已选择 3 个产物，可删除本地文件 3 个。")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("仅移除记录"));
    await settle();
    expect(container.querySelectorAll(".asset-card")).toHaveLength(0);
    expect(fake.callsOf("delete_local_file")).toHaveLength(0);
    expect(logs.at(-1)).toMatchObject({ event: "gallery.assets_batch_removed", message: "批量移除画廊资产完成" });
  });

  it("on a database page beyond the loaded assets, selection and batch removal work on the cards shown", async () => {
    const all = Array.from({ length: 70 }, (_, i) => asset(i));
    fake.seed("asset", all);
    const { container } = render(<Harness initial={all.slice(0, 30)} />);
    await settle();
    fireEvent.click(screen.getByText("末页"));
    await settle();
    const ids = () => [...container.querySelectorAll(".asset-card")].map((c) => c.getAttribute("data-asset-id"));
    expect(ids()).toEqual(all.slice(60).map((a) => a.id));
    const tick = (id: string) => fireEvent.click(within(container.querySelector(`[data-asset-id="${id}"]`) as HTMLElement).getByRole("checkbox"));
    tick("asset_60");
    tick("asset_61");
    expect(screen.getByText("批量移除 2")).toBeTruthy();
    expect(container.querySelectorAll(".asset-card.selected")).toHaveLength(2);

    fireEvent.click(screen.getByText("选择本页"));
    expect((screen.getByText("批量移除 10") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText("批量移除 10"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "批量移除画廊产物" })).getByText("仅移除记录"));
    await settle();
    expect(all.slice(60).filter((a) => fake.records.asset.has(a.id))).toEqual([]);
    expect(fake.records.asset.size).toBe(60);
    expect(ids()).toEqual([]);
  });

  it("removing pictures counts again: the footer and an export made at once name the new count", async () => {
    const all = Array.from({ length: 15 }, (_, i) => asset(i));
    fake.seed("asset", all);
    const { container } = render(<Harness initial={all} />);
    await settle();
    expect(screen.getByText("已加载 15 个匹配素材，本地匹配 15 个。")).toBeTruthy();
    for (const id of ["asset_0", "asset_1", "asset_2"]) {
      fireEvent.click(within(container.querySelector(`[data-asset-id="${id}"]`) as HTMLElement).getByRole("checkbox"));
    }
    fireEvent.click(screen.getByText("批量移除 3"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "批量移除画廊产物" })).getByText("仅移除记录"));
    await settle();
    // Exported before the count asked after the removal came back: the file waits for it.
    fireEvent.click(screen.getByText("导出匹配"));
    await settle();
    await settle();
    expect(exportJson.mock.calls[0][1]).toMatchObject({ filteredAssetCount: 12, databaseMatchCount: 12, exportedAssetCount: 12 });
    expect(screen.getByText("已加载 12 个匹配素材，本地匹配 12 个。")).toBeTruthy();
  });

  it("a picture that cannot be shown in the file manager stays as it is and the page says why; a deleted one is marked missing", async () => {
    const shown = asset(1, { uri: "asset://localhost/a1.png" });
    fake.seed("asset", [shown]);
    const { container } = render(<Harness initial={[shown]} />);
    await settle();
    const card = () => container.querySelector('[data-asset-id="asset_1"]') as HTMLElement;
    fake.failNext("reveal_path", "file_io_error: 打开系统文件管理器失败：no file manager");
    fireEvent.click(within(card()).getByText("打开"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("无法打开文件位置：打开系统文件管理器失败：no file manager");
    expect(card().className).not.toContain("missing-file");
    expect(within(card()).queryByText("文件缺失")).toBeNull();
    expect(card().querySelector("img")).not.toBeNull();

    fake.handle("file_exists", () => false);
    fireEvent.click(within(card()).getByText("打开"));
    await settle();
    expect(card().className).toContain("missing-file");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("an open's failure goes with the next action: closing the preview, stepping it, a removal", async () => {
    const two = [asset(1), asset(2)];
    fake.seed("asset", two);
    const { container } = render(<Harness initial={two} />);
    await settle();
    const card = (i: number) => container.querySelector(`[data-asset-id="asset_${i}"]`) as HTMLElement;
    const failOpen = async (where: HTMLElement, label: string) => {
      fake.failNext("reveal_path", "file_io_error: 打开系统文件管理器失败：no file manager");
      fireEvent.click(within(where).getByText(label));
      await settle();
      expect(screen.getByRole("alert").textContent).toMatch(/^无法打开文件位置：/);
    };

    fireEvent.click(within(card(1)).getByTitle("预览"));
    await failOpen(screen.getByRole("dialog"), "打开文件位置");
    fireEvent.click(screen.getByTitle("下一张"));
    expect(screen.queryByRole("alert")).toBeNull();
    await failOpen(screen.getByRole("dialog"), "打开文件位置");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();

    await failOpen(card(1), "打开");
    fireEvent.click(within(card(2)).getByText("移除"));
    fireEvent.click(screen.getByText("仅移除记录"));
    await settle();
    expect(card(2)).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Escape closes the preview; the removal dialog stays open on Escape while it removes", async () => {
    fake.seed("asset", [asset(1)]);
    const { container } = render(<Harness initial={[asset(1)]} />);
    await settle();
    fireEvent.click(within(container.querySelector('[data-asset-id="asset_1"]') as HTMLElement).getByTitle("预览"));
    expect(screen.getByRole("dialog", { name: "图 01" })).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();

    let finish: (value: boolean) => void = () => undefined;
    fake.handle("delete_runtime_record", () => new Promise<boolean>((resolve) => (finish = resolve)));
    fireEvent.click(within(container.querySelector('[data-asset-id="asset_1"]') as HTMLElement).getByText("移除"));
    fireEvent.click(screen.getByText("仅移除记录"));
    await settle();
    expect(screen.getByText("处理中")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "移除画廊产物" })).toBeTruthy();
    finish(true);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a relocation keeps an asset that reached the window's list before the page re-rendered", async () => {
    let current = [asset(1)];
    function Live() {
      const [, render] = useState(0);
      return (
        <GalleryPage
          assets={current}
          providers={[]}
          setAssets={(update) => {
            current = update(current);
            render((n) => n + 1);
          }}
          addLogs={(e) => logs.push(...(e as LogRecord[]))}
          exportJson={exportJson as never}
        />
      );
    }
    fake.seed("asset", current);
    fake.handle("file_exists", () => false);
    const { container } = render(<Live />);
    await settle();
    fireEvent.click(screen.getByText("检测缺失"));
    await settle();
    fake.handle("select_local_file", () => {
      // A tool window's picture lands in the window's list while the file chooser is open.
      current = [asset(2), ...current];
      return "/home/u/a1.png";
    });
    fireEvent.click(within(container.querySelector('[data-asset-id="asset_1"]') as HTMLElement).getByText("定位"));
    await settle();
    expect(current.map((a) => [a.id, a.filePath])).toEqual([
      ["asset_2", "/w/assets/a2.png"],
      ["asset_1", "/home/u/a1.png"],
    ]);
  });
});
