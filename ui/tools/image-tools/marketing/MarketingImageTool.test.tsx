import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createToolHarness } from "../testing/toolHarness";
import { MarketingImageTool } from "./MarketingImageTool";

// A first render of the view takes a while on a busy machine.
afterEach(cleanup);
beforeEach(() => localStorage.clear());

it("shows the checks, enables generation once the brief is there, and follows platform and count changes", () => {
  const harness = createToolHarness();
  render(<MarketingImageTool context={harness.context} />);
  const strip = screen.getByLabelText("营销生图检查项");
  expect(within(strip).getAllByText(/./).map((e) => e.textContent)).toEqual(["系统就绪", "生成 Agent", "营销需求", "参数"]);
  const generate = screen.getByRole("button", { name: "生成图片" }) as HTMLButtonElement;
  expect((generate as HTMLButtonElement).disabled).toBe(true);
  expect(generate.getAttribute("title")).toBe("请填写卖点与画面要求。");

  fireEvent.change(screen.getByLabelText("卖点与画面要求"), { target: { value: "防晒霜" } });
  expect(generate.disabled).toBe(false);
  expect(generate.getAttribute("title")).toBe("提交营销生图任务");

  fireEvent.change(screen.getByLabelText("平台"), { target: { value: "douyin" } });
  expect((screen.getByLabelText("比例") as HTMLSelectElement).value).toBe("9:16");
  expect(screen.getByRole("status").textContent).toBe("已切换到抖音，语言和比例已同步。");

  fireEvent.change(screen.getByLabelText("数量"), { target: { value: "3" } });
  expect(screen.getAllByTitle("暂无生成结果，提交任务后会显示在这里").map((e) => e.textContent)).toEqual(["结果 1", "结果 2", "结果 3"]);
  expect((screen.getByRole("button", { name: "写入草稿" }) as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByRole("button", { name: "写入草稿" }).getAttribute("title")).toBe("请先点击智能优化");
}, 20_000);
