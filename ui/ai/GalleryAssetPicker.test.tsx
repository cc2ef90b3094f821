import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import type { AssetRecord } from "../shell/records";
import { GalleryAssetPicker, type GalleryAssetPickerProps } from "./GalleryAssetPicker";

afterEach(cleanup);

function asset(id: string, overrides: Partial<AssetRecord> = {}): AssetRecord {
  return {
    id,
    taskId: "task_1",
    type: "image",
    title: `图 ${id}`,
    uri: `asset://localhost/${id}.png`,
    filePath: `/data/app/assets/generated-2026-01-01/${id}.png`,
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}

const three = [asset("a", { productName: "保温杯" }), asset("b", { toolName: "营销图" }), asset("c")];

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function open(props: Partial<GalleryAssetPickerProps> = {}) {
  const onCancel = vi.fn();
  const onConfirm = vi.fn();
  const all: GalleryAssetPickerProps = { assets: three, title: "从画廊选择参考图", maxSelect: 2, onCancel, onConfirm, ...props };
  const view = render(<GalleryAssetPicker {...all} />);
  return { ...view, onCancel, onConfirm, props: all };
}

const card = (title: string) => screen.getByRole("button", { name: new RegExp(`^${title}`) });
const cardTitles = () => [...document.querySelectorAll(".gallery-picker-card strong")].map((n) => n.textContent);
const statusLine = () => document.querySelector(".gallery-picker-empty")?.textContent ?? null;
const confirmButton = () => screen.getByRole("button", { name: /^导入 \d+ 张$/ });

describe("GalleryAssetPicker", () => {
  it("renders a labelled modal dialog into the document body", () => {
    const { container } = open();
    const dialog = screen.getByRole("dialog", { name: "从画廊选择参考图" });
    expect(container.contains(dialog)).toBe(false);
    expect(document.querySelector(".modal-backdrop")?.parentElement).toBe(document.body);
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(within(dialog).getByText("仅显示有本地文件路径的图片素材。已选择 0/2 张。")).toBeTruthy();
    expect(screen.getByPlaceholderText("搜索素材标题、商品名、工具、模型或路径")).toBeTruthy();
    expect(cardTitles()).toEqual(["图 a", "图 b", "图 c"]);
    // The small line: product, else tool, else a fixed word.
    expect([...document.querySelectorAll(".gallery-picker-card small")].map((n) => n.textContent)).toEqual(["保温杯", "营销图", "画廊素材"]);
    expect([...document.querySelectorAll<HTMLImageElement>(".gallery-picker-card img")].map((img) => [img.getAttribute("loading"), img.getAttribute("decoding")])).toEqual([
      ["lazy", "async"],
      ["lazy", "async"],
      ["lazy", "async"],
    ]);
    expect(statusLine()).toBeNull();
  });

  it("disables the other cards at the limit and enables them again on deselect", () => {
    open();
    fireEvent.click(card("图 a"));
    fireEvent.click(card("图 b"));
    expect(screen.getByText("仅显示有本地文件路径的图片素材。已选择 2/2 张。")).toBeTruthy();
    const third = document.querySelectorAll<HTMLButtonElement>(".gallery-picker-card")[2];
    expect(third.disabled).toBe(true);
    expect(third.title).toBe("最多选择 2 张");
    fireEvent.click(third);
    expect(confirmButton().textContent).toBe("导入 2 张");
    expect(card("图 a").className).toBe("gallery-picker-card selected");

    fireEvent.click(card("图 a"));
    expect(card("图 a").className).toBe("gallery-picker-card");
    expect(third.disabled).toBe(false);
    expect(third.title).toBe("图 c");
    expect(confirmButton().textContent).toBe("导入 1 张");
  });

  it("never lists browser-session, draft or other unusable pictures", () => {
    open({
      assets: [
        asset("ok"),
        asset("session", { filePath: "browser-session:x.png" }),
        asset("draft", { assetRole: "draft" }),
        asset("video", { type: "video" }),
        asset("hidden", { galleryVisible: false }),
      ],
    });
    expect(cardTitles()).toEqual(["图 ok"]);
    cleanup();
    open({ assets: [asset("session", { filePath: "browser-session:x.png" })] });
    expect(cardTitles()).toEqual([]);
    expect(statusLine()).toBe("画廊里暂无可复用的本地图片素材。");
  });

  it.each([
    ["part of a path, other case", "  ASSETS/GENERATED-2026-01-01/B ", ["图 b"]],
    ["a product name", "保温", ["图 a"]],
    ["a model name", "gpt-IMAGE", ["图 c"]],
    ["nothing matching", "不存在的词", []],
  ])("searches %s", (_name, text, titles) => {
    open({ assets: [three[0], three[1], asset("c", { modelName: "gpt-image-2" })] });
    fireEvent.change(screen.getByPlaceholderText("搜索素材标题、商品名、工具、模型或路径"), { target: { value: text } });
    expect(cardTitles()).toEqual(titles);
    expect(statusLine()).toBe(titles.length === 0 ? "没有符合搜索条件的素材。" : null);
  });

  it("replaces the list with loaded assets, and keeps the passed ones under a load failure", async () => {
    const first = deferred<AssetRecord[]>();
    const { unmount } = open({ loadAssets: () => first.promise });
    expect(statusLine()).toBe("正在读取本地画廊素材...");
    expect(cardTitles()).toEqual(["图 a", "图 b", "图 c"]);
    await act(async () => first.resolve([asset("fresh")]));
    expect(cardTitles()).toEqual(["图 fresh"]);
    expect(statusLine()).toBeNull();
    unmount();

    const failing = deferred<AssetRecord[]>();
    open({ loadAssets: () => failing.promise });
    await act(async () => failing.reject(new Error("磁盘不可读")));
    expect(statusLine()).toBe("画廊素材读取失败：磁盘不可读");
    expect(cardTitles()).toEqual(["图 a", "图 b", "图 c"]);
  });

  it("re-renders with new assets and a new inline loader keep the list, the selection and the one load", async () => {
    const load = deferred<AssetRecord[]>();
    const loadAssets = vi.fn(() => load.promise);
    const { rerender, props } = open({ loadAssets });
    await act(async () => load.resolve([asset("a"), asset("b"), asset("c")]));
    fireEvent.click(card("图 b"));
    fireEvent.click(card("图 a"));
    // Another window saved a picture: the tool re-renders with a new list and a new arrow.
    const again = vi.fn(async () => [asset("x")]);
    rerender(<GalleryAssetPicker {...props} assets={[...three, asset("new")]} loadAssets={again} />);
    await act(async () => undefined);
    expect(statusLine()).toBeNull();
    expect(cardTitles()).toEqual(["图 a", "图 b", "图 c"]);
    expect(confirmButton().textContent).toBe("导入 2 张");
    expect([loadAssets.mock.calls.length, again.mock.calls.length]).toEqual([1, 0]);
    fireEvent.click(confirmButton());
    expect(props.onConfirm).toHaveBeenCalledWith([expect.objectContaining({ id: "b" }), expect.objectContaining({ id: "a" })]);
  });

  it("without a loader, a new assets list shows its pictures and keeps the selection", () => {
    const { rerender, props } = open();
    fireEvent.click(card("图 a"));
    rerender(<GalleryAssetPicker {...props} assets={[...three, asset("new")]} />);
    expect(cardTitles()).toEqual(["图 a", "图 b", "图 c", "图 new"]);
    expect(confirmButton().textContent).toBe("导入 1 张");
  });

  it("drops a result or failure that arrives after the dialog closed", async () => {
    const late = deferred<AssetRecord[]>();
    const { unmount, onConfirm, onCancel } = open({ loadAssets: () => late.promise });
    unmount();
    await act(async () => late.reject(new Error("too late")));
    expect(document.querySelector(".gallery-picker-modal")).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("confirms the chosen assets in selection order; cancel and close hand nothing", () => {
    const { onConfirm, onCancel } = open({ maxSelect: 3 });
    expect((confirmButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(card("图 c"));
    fireEvent.click(card("图 a"));
    fireEvent.click(confirmButton());
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onConfirm.mock.calls[0][0].map((a: AssetRecord) => a.id)).toEqual(["c", "a"]);

    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    fireEvent.click(screen.getByTitle("关闭"));
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
