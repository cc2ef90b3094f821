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

describe("RoiTool history detail", () => {
  it("offers to reveal only an export saved at an absolute path", () => {
    const stored = {
      id: "h1", mode: "single", productName: "保温杯", platformId: "amazon", platformName: "Amazon", providerId: "fake",
      providerName: "Fake 文本", templateId: "t", templateName: "模板", templateSource: "s", inputValues: { price: 30 },
      roiResult: { netProfit: 5, profitMargin: 0.1, breakEvenRoas: null, roi: null, feeBreakdown: [] }, feeBreakdown: [],
      aiAnalysis: "全文", createdAt: "2026-06-01T00:00:00.000Z", updatedAt: "2026-06-01T00:00:00.000Z",
      cardExportName: "/home/user/card.png", pdfExportName: "qavo-roi-history-report-保温杯.html",
    };
    renderTool({ history: [stored] });
    fireEvent.click(screen.getByRole("button", { name: "查看详情" }));
    const dialog = screen.getByRole("dialog", { name: "保温杯" });
    expect(within(dialog).getByRole("button", { name: "诊断卡片：/home/user/card.png" })).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: /完整报告：/ })).toBeNull();
    expect(within(dialog).getByText("完整报告：qavo-roi-history-report-保温杯.html")).toBeTruthy();
    // A stored null break-even ROAS reads as ∞, as in the reports.
    expect(within(dialog).getByText("后台保本 ROI ∞")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "关闭历史详情" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
