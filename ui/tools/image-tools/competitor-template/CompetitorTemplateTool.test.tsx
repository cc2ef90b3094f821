import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createToolHarness } from "../testing/toolHarness";
import { CompetitorTemplateTool } from "./CompetitorTemplateTool";

afterEach(cleanup);
beforeEach(() => localStorage.clear());

it("shows the checks, the hints and one row; rows can be added and deleted down to one", () => {
  const harness = createToolHarness();
  render(<CompetitorTemplateTool context={harness.context} />);
  const strip = screen.getByLabelText("生成检查项");
  expect(within(strip).getAllByText(/./).map((e) => [e.textContent, e.className.replace("competitor-status-item ", "")])).toEqual([
    ["图片 Provider", "ready"],
    ["本地存储", "ready"],
    ["套版 Agent", "ready"],
    ["可生成行", "blocked"],
    ["0/1 行已生成", "muted"],
  ]);
  expect(within(strip).getByText("可生成行").getAttribute("title")).toBe("0/1 行已具备两张图");
  expect((screen.getByRole("button", { name: /批量生成/ }) as HTMLButtonElement).disabled).toBe(true);
  // The preset agent speaks of apparel: its hints are at the upload cells and on the toolbar text.
  expect(screen.getByText("每一行生成一张图：按当前 Agent 的提示上传图一商品主体和图二参考对象。").getAttribute("title")).toBe(
    "图一：上传服装商品图，保留颜色、版型、材质、纹理和图案。 图二：上传人物/模特图，只参考穿着姿态、身体结构和遮挡关系。",
  );
  expect(screen.getByText("待生成 1")).toBeTruthy();
  const generate = screen.getByRole("button", { name: "生成" });
  expect(generate.getAttribute("title")).toBe("请上传图一素材和图二竞品图，并确认图片 Provider、本地存储已就绪");

  const remove = () => screen.getAllByRole("button", { name: /删除这一行|至少保留 1 行任务/ });
  expect(remove()[0].getAttribute("title")).toBe("至少保留 1 行任务");
  fireEvent.click(screen.getByRole("button", { name: /新增一行/ }));
  expect(remove().map((b) => b.getAttribute("title"))).toEqual(["删除这一行", "删除这一行"]);
  fireEvent.click(remove()[0]);
  expect(screen.getByText("待生成 1")).toBeTruthy();
  expect(screen.getByText("0/1 行已生成")).toBeTruthy();
});
