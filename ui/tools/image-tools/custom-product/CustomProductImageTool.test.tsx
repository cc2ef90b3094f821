import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createToolHarness } from "../testing/toolHarness";
import { CustomProductImageTool } from "./CustomProductImageTool";

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const view = (n: number, state = "ready") => ({ id: `basic-view-${n}-slot_a${n}`, title: ["正面定制效果", "侧面定制效果", "背面定制效果"][n - 1], state, sourceUrl: `asset://localhost/v${n}.png`, remoteUrl: `https://x/v${n}.png`, assetId: `asset_${n}`, providerTaskId: `task_${n}` });

it("shows both flows as tabs with the checks, and the basic flow's type buttons", () => {
  const harness = createToolHarness();
  render(<CustomProductImageTool context={harness.context} />);
  expect(screen.getAllByRole("tab").map((t) => [t.textContent, t.getAttribute("aria-selected")])).toEqual([["印刷品定制", "true"], ["基础品定制", "false"]]);
  const checks = screen.getByLabelText("定制生图检查项");
  expect(within(checks).getByText("系统配置").parentElement?.className).toContain("ready");
  expect(within(checks).getByText("专用 Agent").parentElement?.className).toContain("blocked");
  expect(screen.getByText("等待白底预览")).toBeTruthy();
  expect(screen.getByText("点击上传或拖拽到这里")).toBeTruthy();
  expect((screen.getByTitle("生成4K 高清图") as HTMLButtonElement).disabled).toBe(true);

  fireEvent.click(screen.getByRole("tab", { name: "基础品定制" }));
  expect(harness.logOf("custom_product_image.mode_selected")?.metadata).toMatchObject({ nextMode: "basic" });
  expect(screen.queryByRole("button", { name: "提取图案" })).toBeNull();
  fireEvent.click(screen.getByTitle("从参考成品图中先提取表面图案，再合成到商品主体"));
  expect(screen.getByRole("button", { name: "提取图案" })).toBeTruthy();
  expect(screen.getByText("等待提取")).toBeTruthy();
  expect(screen.getAllByText("点击上传或拖拽到这里")).toHaveLength(2);
  // The first render loads the icon set; slow on a busy machine.
}, 20_000);

it("a ready view is selected by click, Enter or Space; its picture opens with its own button", () => {
  localStorage.setItem("qavo-tool-draft:custom-product-image:default:v1", JSON.stringify({
    version: 1, mode: "basic", basicProductName: "马克杯", basicResults: [view(1), view(2), view(3, "failed")], selectedResultId: null,
  }));
  const harness = createToolHarness();
  render(<CustomProductImageTool context={harness.context} />);
  const [front, side, back] = ["正面定制效果", "侧面定制效果", "背面定制效果"].map((t) => document.querySelector(`[aria-label="${t}"]`) as HTMLElement);
  expect((screen.getAllByTitle("生成带背景图")[0] as HTMLButtonElement).disabled).toBe(true);

  fireEvent.click(side);
  expect(side.className).toContain("selected");
  fireEvent.keyDown(front, { key: "Enter" });
  expect(front.className).toContain("selected");
  expect(side.className).not.toContain("selected");
  fireEvent.keyDown(side, { key: " " });
  expect(side.className).toContain("selected");
  fireEvent.click(back);
  expect(back.className).not.toContain("selected");
  const selections = harness.logs().filter((l) => l.event === "custom_product_image.result_selected").reverse();
  expect(selections.map((l) => [l.metadata?.slotId, l.metadata?.interaction])).toEqual([["basic-view-2-slot_a2", undefined], ["basic-view-1-slot_a1", "keyboard"], ["basic-view-2-slot_a2", "keyboard"]]);
  expect(selections[0].metadata).toMatchObject({ assetId: "asset_2", providerTaskId: "task_2" });
  expect(within(back).getByText("生成失败")).toBeTruthy();
  expect(within(side).getByTitle("API 任务 ID：task_2").textContent).toBe("task task_2");
  expect((screen.getAllByTitle("生成带背景图")[0] as HTMLButtonElement).disabled).toBe(false);
  expect(screen.getByRole("button", { name: "重新生成" })).toBeTruthy();

  fireEvent.click(within(side).getByTitle("查看大图"));
  const dialog = screen.getByRole("dialog", { name: "图片预览" });
  expect(dialog.querySelector("img")?.getAttribute("alt")).toBe("侧面定制效果");
  expect(harness.logOf("custom_product_image.preview_opened")?.metadata).toMatchObject({ previewCount: 2, previewTitle: "侧面定制效果" });
}, 20_000);
