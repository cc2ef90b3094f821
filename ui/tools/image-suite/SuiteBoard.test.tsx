import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AssetRecord } from "../../shell/records";
import { SuiteBoard } from "./index";
import { openToolWindow, pngFile, workspacePicture, type WindowOptions } from "./suiteTool.testing";

// Renders of the whole board take their time on a busy machine.

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function board(options: WindowOptions = {}) {
  const window = openToolWindow(options);
  const generate = vi.fn();
  const view = render(<SuiteBoard tool={window.tool} generate={generate} />);
  return { ...view, window, tool: window.tool, generate };
}

const pictures = (n: number) => Array.from({ length: n }, (_, i) => workspacePicture(`p${i}.png`, { previewUrl: `asset://localhost/p${i}.png`, size: 100 + i }));
const button = (name: string) => screen.getByRole("button", { name });

function asset(id: string): AssetRecord {
  return { id, taskId: "task_1", type: "image", title: `图 ${id}`, uri: `asset://localhost/${id}.png`, createdAt: "2026-01-01T00:00:00.000Z", providerTaskId: `task_${id}` };
}

describe("product pictures", () => {
  it.each([
    [16, 0, "50px", true, "图片数量已达上限"],
    [2, 1, "82px", false, "从本地画廊选择商品主体图"],
  ])("with %i pictures shows %i add tiles at %s", (count, addTiles, size, galleryDisabled, galleryTip) => {
    const { tool, container } = board();
    act(() => tool.update(() => ({ productImages: pictures(count) })));
    const strip = container.querySelector<HTMLElement>(".suite-reference-strip")!;
    expect(strip.style.getPropertyValue("--suite-thumb-size")).toBe(size);
    expect(strip.querySelectorAll(".suite-reference-thumb")).toHaveLength(count);
    expect(strip.querySelectorAll(".suite-add-thumb")).toHaveLength(addTiles);
    const gallery = container.querySelector<HTMLButtonElement>(".gallery-pick-button")!;
    expect(gallery.disabled).toBe(galleryDisabled);
    expect(gallery.title).toBe(galleryTip);
    expect(container.querySelector(".suite-dropzone")?.className).toBe("suite-dropzone has-files");
  });

  it("opens the file chooser from the drop zone and takes chosen files; a thumbnail opens the preview instead", async () => {
    const prepared = workspacePicture("front.png", { previewUrl: "asset://localhost/front.png" });
    const { tool, container } = board({ deps: { prepareReference: async () => prepared } });
    const input = container.querySelector<HTMLInputElement>("input[type=file]")!;
    // Only the types a reference may have: no SVG or BMP that would be refused after choosing.
    expect(input.accept).toBe("image/jpeg,image/png,image/webp,image/gif");
    expect(input.multiple).toBe(true);
    const clicked = vi.spyOn(input, "click");
    fireEvent.click(container.querySelector(".suite-dropzone")!);
    expect(clicked).toHaveBeenCalledTimes(1);
    await act(async () => {
      fireEvent.change(input, { target: { files: [pngFile("front.png")] } });
    });
    expect(tool.getState().productImages.map((picture) => picture.name)).toEqual(["front.png"]);
    fireEvent.click(container.querySelector(".suite-reference-thumb")!);
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog", { name: "图片预览" })).toBeTruthy();
  });
});

describe("buttons and their tooltips", () => {
  it("blocks generation with the reason, allows it when ready and locks the run's buttons while busy", () => {
    const { tool, generate } = board();
    expect(button("生成整套")).toMatchObject({ disabled: true, title: "请上传至少一张商品主体图" });
    const singles = () => screen.getAllByRole("button", { name: /^(单独生成|生成中)$/ }) as HTMLButtonElement[];
    expect(singles().every((single) => single.disabled && single.title === "请上传至少一张商品主体图")).toBe(true);

    act(() => {
      tool.setProductName("防晒衣");
      tool.update(() => ({ productImages: pictures(1) }));
    });
    expect(button("生成整套")).toMatchObject({ disabled: false, title: "开始生成" });
    // Rows: main 4, detail 2, SKU 0, white background 0.
    expect(singles().map((single) => single.disabled)).toEqual([false, false, true, true]);
    fireEvent.click(singles()[1]);
    fireEvent.click(button("生成整套"));
    expect(generate.mock.calls).toEqual([["detail"], []]);

    act(() => tool.update(() => ({ running: true })));
    expect(screen.getByRole("button", { name: "生成中..." })).toMatchObject({ disabled: true });
    expect(singles().map((single) => single.textContent)).toEqual(["生成中", "生成中", "生成中", "生成中"]);
    expect(button("重置配置")).toMatchObject({ disabled: true, title: "仅恢复套图参数和生成占位，保留产品信息、图片、Agent、平台和 Provider。" });
    expect(button("清空全部")).toMatchObject({ disabled: true, title: "清空产品信息、图片、出图策略、配置、预览和本地草稿。" });
    // The plan dialog stays usable.
    fireEvent.click(button("查看策略"));
    expect(screen.getByRole("dialog", { name: "AI 出图策略" })).toBeTruthy();
  });

  it.each<[string, WindowOptions, boolean, string]>([
    ["without a text route", { keys: {} }, false, "请在系统设置中完成文字模型和 API Key 配置"],
    ["with a text route", {}, true, "根据已选模块生成 AI 出图策略"],
  ])("the optimise button %s", (_name, options, enabled, tip) => {
    const { tool } = board(options);
    act(() => tool.setPlanOpen(true));
    expect(button("智能优化策略")).toMatchObject({ disabled: !enabled, title: tip });
  });

  it("the optimise button asks for a module when none is chosen", () => {
    const { tool } = board();
    act(() => {
      for (const id of [...tool.getState().selectedModuleIds]) tool.toggleModule(id);
      tool.setPlanOpen(true);
    });
    expect(button("智能优化策略")).toMatchObject({ disabled: true, title: "请至少选择一个模块" });
  });
});

describe("status and results", () => {
  it("shows the status line, the sandbox, type statuses and slot cards", () => {
    const { tool, container } = board();
    act(() =>
      tool.update((state) => ({
        slots: state.slots.map((slot, i) =>
          slot.outputType === "main"
            ? i < 2
              ? { ...slot, status: "failed", progress: 100, errorSummary: "x" }
              : { ...slot, status: "succeeded", progress: 100, asset: asset(`m${i}`), providerTaskId: `task_m${i}` }
            : { ...slot, status: "polling", progress: i === 4 ? 40 : 82, providerTaskId: "task_d" },
        ),
      })),
    );
    const status = container.querySelector(".suite-run-status")!;
    expect(status.className).toBe("suite-run-status active");
    expect(status.textContent).toBe("任务运行中：2/6 张完成，2 张运行中沙盒实例 -image");
    const rows = [...container.querySelectorAll(".suite-config-row")].map((row) => row.querySelector(".suite-config-status")?.textContent);
    expect(rows).toEqual(["2 张失败", "61% 生成中", "0% 等待生成", "0% 等待生成"]);
    const heads = [...container.querySelectorAll(".suite-result-group-head strong")].map((head) => head.textContent);
    expect(heads).toEqual(["商品主图 2/4", "详情页场景图 0/2"]);
    const card = container.querySelector<HTMLButtonElement>(".suite-slot-card.succeeded")!;
    expect(card.className).toBe("suite-slot-card succeeded output-main");
    expect(within(card).getByTitle("Provider task id: task_m2").textContent).toBe("task task_m2");
    expect(container.querySelector<HTMLButtonElement>(".suite-slot-card.failed")?.disabled).toBe(true);
  });

  it("a failed slot says why on its card, without the host's class token, and the run's notice sits with the status line", () => {
    const { tool, container } = board();
    const reason = "provider_network_failed: error sending request for url (http://127.0.0.1:9/v1/images): Couldn't connect to server";
    act(() =>
      tool.update((state) => ({
        notice: "本次完成 0/6 张，失败 6 张。",
        slots: state.slots.map((slot, i) => (i === 0 ? { ...slot, status: "failed", progress: 100, errorSummary: reason } : slot)),
      })),
    );
    const card = container.querySelector<HTMLButtonElement>(".suite-slot-card.failed")!;
    const shown = "Provider 网络连接失败：error sending request for url (http://127.0.0.1:9/v1/images): Couldn't connect to server";
    expect(card.querySelector(".suite-slot-error")?.textContent).toBe(shown);
    expect(card.title).toBe(shown);
    expect(container.querySelector(".suite-readiness-panel .suite-notice")?.textContent).toBe("本次完成 0/6 张，失败 6 张。");
    expect(container.querySelectorAll(".suite-notice")).toHaveLength(1);
  });

  it("moves the preview with the arrow keys, wrapping, and closes it with Escape", () => {
    const { tool } = board();
    act(() =>
      tool.update((state) => ({
        slots: state.slots.map((slot, i) => (i < 3 ? { ...slot, status: "succeeded", progress: 100, asset: asset(`a${i}`) } : slot)),
      })),
    );
    fireEvent.click(screen.getByRole("button", { name: /主图 2/ }));
    const shown = () => (screen.getByRole("dialog", { name: "图片预览" }).querySelector("img") as HTMLImageElement).alt;
    expect(shown()).toBe("图 a1");
    fireEvent.keyDown(document, { key: "ArrowRight" });
    expect(shown()).toBe("图 a2");
    fireEvent.keyDown(document, { key: "ArrowRight" });
    expect(shown()).toBe("图 a0");
    fireEvent.keyDown(document, { key: "ArrowLeft" });
    expect(shown()).toBe("图 a2");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "图片预览" })).toBeNull();
  });
});

describe("plan dialog", () => {
  it("edits a recipe's title and execution text as typed and grows the text area", () => {
    const heights = vi.spyOn(HTMLTextAreaElement.prototype, "scrollHeight", "get").mockReturnValue(120);
    const { tool } = board();
    fireEvent.click(button("选择模块"));
    const dialog = screen.getByRole("dialog", { name: "AI 出图策略" });
    const first = tool.getState().imageRecipes[0];
    const area = within(dialog).getAllByTitle("画面执行方案")[0] as HTMLTextAreaElement;
    expect(area.value).toBe(`任务：${first.visualTask}`);
    fireEvent.focus(area);
    fireEvent.change(area, { target: { value: "场景：海边\n元素：帽子、墨镜\n突出清凉" } });
    expect(tool.getState().imageRecipes[0]).toMatchObject({ scene: "海边", keyElements: ["帽子", "墨镜"], visualTask: "突出清凉" });
    expect(area.value).toBe("场景：海边\n元素：帽子、墨镜\n突出清凉");
    expect(area.style.height).toBe("122px");
    fireEvent.blur(area);
    expect(area.value).toBe("场景：海边\n元素：帽子、墨镜\n任务：突出清凉");

    fireEvent.change(within(dialog).getAllByTitle("Recipe 标题")[0], { target: { value: "海边主图" } });
    expect(tool.getState().imageRecipes[0].title).toBe("海边主图");
    heights.mockRestore();
  });

  it("toggles a module from its card and closes from the backdrop", () => {
    const { tool, container } = board();
    act(() => tool.setPlanOpen(true));
    const card = screen.getByRole("button", { name: /点击封面/ });
    expect(card.className).toBe("suite-module-card");
    fireEvent.click(card);
    expect(tool.getState().selectedModuleIds).toContain("click-cover");
    expect(screen.getByRole("button", { name: /点击封面/ }).className).toBe("suite-module-card selected");
    fireEvent.click(container.querySelector(".modal-backdrop")!);
    expect(tool.getState().planOpen).toBe(false);
  });
});
