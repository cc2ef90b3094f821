import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { RoiTool } from "./RoiTool";
import { makeFakeServices, makeTestContext } from "./testSupport";

afterEach(cleanup);

function renderTool(options: Parameters<typeof makeTestContext>[0] = {}) {
  const env = makeTestContext(options);
  const services = makeFakeServices();
  const view = render(<RoiTool context={env.context} services={services} />);
  return { ...env, services, view };
}

const field = (key: string) => document.querySelector(`[data-field="${key}"]`) as HTMLLabelElement;
const input = (key: string) => field(key).querySelector("input") as HTMLInputElement;
const sectionKeys = (heading: string) => {
  const title = screen.getByText(heading);
  const section = title.closest(".roi-field-section")!;
  return [...section.querySelectorAll("[data-field]")].map((el) => el.getAttribute("data-field"));
};

describe("RoiTool form", () => {
  it("applies the typing rules and shows a field's issue under it", () => {
    renderTool();
    fireEvent.change(input("price"), { target: { value: "007" } });
    expect(input("price").value).toBe("7");
    fireEvent.change(input("cost"), { target: { value: "2" } });
    expect(screen.getByText("净利润 / 单").nextSibling?.textContent).toBe("5");
    fireEvent.change(input("cost"), { target: { value: "" } });
    expect(input("cost").value).toBe("0");
    expect(screen.getByText("净利润 / 单").nextSibling?.textContent).toBe("7");
    fireEvent.change(input("cost"), { target: { value: "-05" } });
    expect(input("cost").value).toBe("-5");
    expect(field("cost").className).toContain("has-error");
    expect(within(field("cost")).getByText("成本、物流和广告费不能为负数")).toBeTruthy();
    // Partly typed text stays as typed.
    fireEvent.change(input("shipping"), { target: { value: "1." } });
    expect(input("shipping").value).toBe("1.");
  });

  it("lays the Amazon form out in its sections", () => {
    renderTool({ platformId: "amazon" });
    expect(sectionKeys("核心参数")).toEqual(["price", "cost", "shipping", "adRebateRate"]);
    expect(sectionKeys("平台核心费率与退款")).toEqual(["referralFeeRate", "referralFeeMinimum", "refundRate"]);
    expect(sectionKeys("可选成本项")).toEqual(["individualPerItemFee", "monthlyPlanAllocation", "adSpend", "otherFee"]);
    const scenarios = [...document.querySelectorAll(".cpc-scenario span")].map((el) => el.textContent);
    expect(scenarios).toEqual(["保守 · 0.5%", "当前假设 · 0.0%", "乐观 · 1.0%"]);
  });

  it("keeps at least one SKU row: the last row's delete is disabled", () => {
    renderTool();
    fireEvent.click(screen.getByRole("button", { name: "多 SKU" }));
    const deletes = () => screen.getAllByRole("button", { name: "删除" });
    expect(deletes().map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false]);
    fireEvent.click(deletes()[0]);
    expect(deletes().map((b) => (b as HTMLButtonElement).disabled)).toEqual([true]);
    expect(screen.getByText("1 个 SKU 正在对比")).toBeTruthy();
  });
});

describe("RoiTool analysis and history", () => {
  it("shows a new highlighted history card after an analysis and deletes it on the second press", async () => {
    const { services, record } = renderTool();
    services.answers.push("## 1. 一句话结论\n- 第一条建议");
    expect((screen.getByRole("button", { name: /诊断卡片/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("还没有 ROI 历史。完成一次 AI 分析后会自动保存。")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "AI 分析" }));
    });
    const card = document.querySelector(".roi-history-card.is-new") as HTMLElement;
    expect(card).toBeTruthy();
    expect(within(card).getByText("夏季防晒衣")).toBeTruthy();
    expect((screen.getByRole("button", { name: /诊断卡片/ }) as HTMLButtonElement).disabled).toBe(false);
    const del = within(card).getByRole("button", { name: "删除" });
    fireEvent.click(del);
    expect(within(card).getByRole("button", { name: "确认删除" }).getAttribute("title")).toBe("再次点击确认删除这条历史记录");
    fireEvent.click(within(card).getByRole("button", { name: "确认删除" }));
    expect(record.history).toEqual([]);
  });
});
