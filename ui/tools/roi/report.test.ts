import { buildSkuRowResults, createDefaultSkuRows } from "./diagnose";
import { getPlatformProfile } from "../../domain/platforms";
import { buildRoiHtmlReport, extractKeyPoints, roiExportFileName, type RoiExportKind } from "./report";
import { reportInput } from "./testSupport";

const amazon = getPlatformProfile("amazon");

describe("roiExportFileName", () => {
  it.each<[RoiExportKind, string, string, string]>([
    ["card", "a/b:c", "png", "qavo-roi-card-a-b-c.png"],
    ["card", "", "png", "qavo-roi-card-product.png"],
    ["multi-card", 'x\\y*z?"<>|', "jpg", "qavo-roi-multi-card-x-y-z-----.jpg"],
    ["history-report", "保温杯 · 多 SKU", "html", "qavo-roi-history-report-保温杯 · 多 SKU.html"],
    // 48 code points: the emoji pair at the cut stays whole.
    ["report", `${"a".repeat(47)}😀😀`, "html", `qavo-roi-report-${"a".repeat(47)}😀.html`],
  ])("%s of %j", (kind, name, extension, expected) => {
    expect(roiExportFileName(kind, name, extension)).toBe(expected);
  });
});

describe("extractKeyPoints", () => {
  const fallback = ["下一步一", "下一步二", "下一步三", "下一步四"];
  it.each<[string, string, string[]]>([
    ["headings and short lines give the fallback's first three", "## 1. 一句话结论\n## 2. 关键指标\n- 短句\n\n", fallback.slice(0, 3)],
    [
      "markers are stripped; lines with 分析/结论 or starting with AI are skipped",
      "AI 认为这个产品非常适合投放测试\n1、本段分析不应该出现在要点里\n- **控制广告费在保本线以内再放量**\n### 3. 退款率偏高需要先检查尺码描述\n* 第三条建议也能进入要点列表\n- 第四条不应出现在这里面哦",
      ["控制广告费在保本线以内再放量**", "退款率偏高需要先检查尺码描述", "第三条建议也能进入要点列表"],
    ],
    ["a long line is cut to 54 characters and marked", `- ${"长".repeat(60)}`, [`${"长".repeat(54)}...`]],
  ])("%s", (_label, analysis, expected) => {
    expect(extractKeyPoints(analysis, fallback)).toEqual(expected);
  });
});

describe("buildRoiHtmlReport", () => {
  it("holds the sections in order and escapes every inserted text", () => {
    const html = buildRoiHtmlReport(
      reportInput({ productName: `<b>"杯"</b> & 'x'`, aiAnalysis: "<script>alert(1)</script>\n- 这一条建议会成为执行摘要的要点" }),
      new Date("2026-06-01T08:00:00Z"),
    );
    expect(html.startsWith("<!doctype html><html lang=\"zh-CN\">")).toBe(true);
    expect(html).toContain("<title>&lt;b&gt;&quot;杯&quot;&lt;/b&gt; &amp; &#39;x&#39; ROI 完整分析</title>");
    expect(html).not.toContain("<script>");
    expect(html).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
    const order = ["QAVO ROI ANALYSIS · 商务简报", "执行摘要", "<span>售价</span>", "AI 完整分析原文", "费用拆解", "计算公式与平台口径", "数据说明"];
    const positions = order.map((marker) => html.indexOf(marker));
    expect(positions.every((p) => p > 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    expect(html).not.toContain("批量 SKU 结果");
    const tiles = [...html.matchAll(/<div class="metric"><span>([^<]+)<\/span>/g)].map((m) => m[1]);
    expect(tiles).toEqual([
      "售价", "订单收入", "商品成本", "履约成本", "账面广告费", "实际广告成本", "平台费", "退款预留", "净利润", "利润率", "ROI",
      "后台保本 ROI", "预估最高 CPC", "投前毛利率",
    ]);
  });

  it("adds the SKU table before the formulas when rows are given", () => {
    const rows = buildSkuRowResults(amazon, createDefaultSkuRows(amazon));
    const html = buildRoiHtmlReport(reportInput({ batchRows: rows, layout: "social" }));
    expect(html).toContain("QAVO ROI ANALYSIS · 社媒分享");
    expect(html.indexOf("批量 SKU 结果")).toBeGreaterThan(html.indexOf("费用拆解"));
    expect(html.indexOf("批量 SKU 结果")).toBeLessThan(html.indexOf("计算公式与平台口径"));
    expect(html).toContain("<td>SKU-1</td><td>标准款</td>");
  });
});
