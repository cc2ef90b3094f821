import { noCanvasMessage, renderRoiDiagnosisCard, wrapCanvasText, type CardCanvas } from "./card";
import { keyPointRoom, linesEndingBy } from "./cardFit";
import { recordingContext, reportInput, type DrawnText, type FilledBox } from "./testSupport";

function recordingCanvas() {
  const recorder = recordingContext();
  const fills = recorder.fills;
  const calls: Array<[string | undefined, number | undefined]> = [];
  const canvas: CardCanvas = {
    width: 0,
    height: 0,
    getContext: () => recorder.ctx,
    toDataURL: (type, quality) => {
      calls.push([type, quality]);
      return `data:${type};base64,AAAA`;
    },
  };
  return { canvas, texts: recorder.texts, fills, calls };
}

describe("renderRoiDiagnosisCard", () => {
  it.each([
    ["png-portrait", 1080, 1920, 340, 138, "image/png", undefined, "png"],
    ["png-square", 1080, 1080, 250, 118, "image/png", undefined, "png"],
    ["jpg-square", 1080, 1080, 250, 118, "image/jpeg", 0.92, "jpg"],
    ["unknown", 1080, 1920, 340, 138, "image/png", undefined, "png"],
  ] as const)("%s: %i×%i, panel %i, tiles %i", (format, width, height, panel, tile, mime, quality, extension) => {
    const { canvas, texts, calls } = recordingCanvas();
    const card = renderRoiDiagnosisCard(reportInput(), format, () => canvas);
    expect(card).toMatchObject({ width, height, extension, dataUrl: `data:${mime};base64,AAAA` });
    expect([canvas.width, canvas.height]).toEqual([width, height]);
    expect(calls).toEqual([[mime, quality]]);
    const at = (text: string) => texts.find((t) => t.text === text)!;
    const m = 76;
    // Label of the panel at +58, first tile label at panel + 28 + 42: the distance gives the panel height.
    expect(at("利润率").y - at("净利润 / 单").y).toBe(panel - 58 + 28 + 42);
    expect(at("最高 CPC").y - at("利润率").y).toBe(tile + 18);
    expect(at("净利润 / 单").x).toBe(m + 38);
    expect(at("ROI").x).toBe(m + (width - 2 * m - 18) / 2 + 18 + 24);
    expect(at("QAVO verar")).toMatchObject({ x: m, y: height - m });
    expect(at("关键建议").font).toBe('700 32px -apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", sans-serif');
  });

  it("fails with the environment text when no 2D context can be had", () => {
    const canvas: CardCanvas = { width: 0, height: 0, getContext: () => null, toDataURL: () => "" };
    expect(() => renderRoiDiagnosisCard(reportInput(), "png-portrait", () => canvas)).toThrow(noCanvasMessage);
    expect(() => renderRoiDiagnosisCard(reportInput(), "png-portrait", () => null)).toThrow(noCanvasMessage);
  });

  it("shows the unnamed product and numbers the key points", () => {
    const { canvas, texts } = recordingCanvas();
    renderRoiDiagnosisCard(reportInput({ productName: "" }), "png-portrait", () => canvas);
    expect(texts.some((t) => t.text === "未命名产品")).toBe(true);
    expect(texts.filter((t) => ["1", "2"].includes(t.text)).map((t) => t.x)).toEqual([76 + 13, 76 + 13]);
  });
});

describe("wrapCanvasText", () => {
  const { ctx } = recordingContext();
  ctx.font = "700 10px sans-serif"; // 6 px a character
  it.each<[string, number, number, string[]]>([
    ["  ab   cd  ", 60, 2, ["ab cd"]],
    ["abcdefghij", 60, 2, ["abcdefghij"]],
    ["abcdefghijkl", 60, 2, ["abcdefghij", "kl"]],
    ["abcdefghijklmnopqrstuvwxyz", 60, 2, ["abcdefghij", "klmnopqr..."]],
    // Exactly filling the allowed lines drops nothing: no dots.
    ["abcdefghijklmnopqrst", 60, 2, ["abcdefghij", "klmnopqrst"]],
    ["xyz", 3, 5, ["x", "y", "z"]],
  ])("%j in %i px, %i lines", (text, width, lines, expected) => {
    expect(wrapCanvasText(ctx, text, width, lines)).toEqual(expected);
  });
});

describe("the card holds the longest texts", () => {
  // Wide characters, so every wrapped text takes all the lines it may.
  const longName = "加厚不锈钢真空保温杯大容量户外运动水壶带茶隔滤网车载便携礼盒装".repeat(2);
  const longSummary = "当前售价覆盖商品成本与平台费后仍有利润空间，但广告费占比偏高，建议先用小预算验证点击率和转化率，再逐步放量。".repeat(3);
  const longPoint = (n: number) => `第${n}条：把广告费控制在保本线以内，每天复核点击率、转化率、退款率和库存周转，发现亏损立刻降价或停投，避免扩大损失。`;
  const input = (productName: string) => {
    const base = reportInput({ productName });
    return reportInput({
      productName,
      aiDiagnosis: { ...base.aiDiagnosis, tone: "good", verdict: "可优先筛选放量 SKU", summary: longSummary },
      aiAnalysis: [1, 2, 3].map(longPoint).join("\n"),
    });
  };
  const sizeOf = (t: DrawnText) => Number(/(\d+)px/.exec(t.font)![1]);
  // The glyph box: ascent 0.8 and descent 0.2 of the size around the baseline.
  const box = (t: DrawnText) => {
    const size = sizeOf(t);
    const width = Array.from(t.text).reduce((sum, ch) => sum + (ch.codePointAt(0)! >= 0x2e80 ? 1 : 0.6), 0) * size;
    return { left: t.x, right: t.x + width, top: t.y - 0.8 * size, bottom: t.y + 0.2 * size };
  };
  const inside = (inner: { left: number; right: number; top: number; bottom: number }, outer: FilledBox | { left: number; right: number; top: number; bottom: number }) =>
    inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;

  it.each([
    ["png-square", 1080, "a one-line", "保温杯", 2, 1],
    ["jpg-square", 1080, "a two-line", longName, 2, 0],
    ["png-portrait", 1920, "a one-line", "保温杯", 3, 3],
    ["png-portrait", 1920, "a two-line", longName, 3, 3],
  ] as const)("%s (%i px high), %s name: %i summary lines, %i key points", (format, H, _label, name, summaryLines, points) => {
    const { canvas, texts, fills } = recordingCanvas();
    renderRoiDiagnosisCard(input(name), format, () => canvas);
    const W = 1080;
    for (const t of texts) expect(inside(box(t), { left: 0, right: W, top: 0, bottom: H }), t.text).toBe(true);

    const white = fills.filter((f) => f.fillStyle === "#ffffff");
    const panel = white[0];
    expect(panel.right - panel.left).toBe(W - 2 * 76);
    const summary = texts.filter((t) => t.font.startsWith("400 30px"));
    expect(summary).toHaveLength(summaryLines);
    for (const t of summary) expect(inside(box(t), panel), t.text).toBe(true);
    expect(summary[summary.length - 1].text.endsWith("...")).toBe(true);

    const footerTop = box(texts.find((t) => t.text === "QAVO verar")!).top;
    const lastTile = white[white.length - 1];
    const heading = texts.find((t) => t.text === "关键建议");
    // The heading shows only over a point.
    expect(heading !== undefined).toBe(points > 0);
    if (heading) expect(box(heading).top).toBeGreaterThanOrEqual(lastTile.bottom);
    const after = texts.slice(texts.findIndex((t) => t.text === "最高 CPC") + 2, texts.findIndex((t) => t.text === "QAVO verar"));
    const badges = fills.filter((f) => f.right - f.left === 42 && f.bottom - f.top === 42);
    expect(after.filter((t) => t.font.startsWith("700 22px")).map((t) => t.text)).toEqual(["1", "2", "3"].slice(0, points));
    expect(badges).toHaveLength(points);
    for (const item of [...after.map(box), ...badges]) {
      expect(item.top).toBeGreaterThanOrEqual(lastTile.bottom);
      expect(item.bottom).toBeLessThanOrEqual(footerTop);
    }
    // A point cut short says so.
    const pointLines = after.filter((t) => t.font.startsWith("400 26px"));
    if (points > 0) expect(pointLines[pointLines.length - 1].text.endsWith("...")).toBe(true);
  });

  it.each(["具备投放空间", "建议分层小预算测试", "可优先筛选放量 SKU"])("centres the verdict %s in its fixed pill", (verdict) => {
    for (const format of ["png-square", "png-portrait"]) {
      const { canvas, texts, fills } = recordingCanvas();
      const base = reportInput();
      renderRoiDiagnosisCard({ ...base, aiDiagnosis: { ...base.aiDiagnosis, verdict } }, format, () => canvas);
      const pill = fills.find((f) => f.right - f.left === 260)!;
      const text = box(texts.find((t) => t.text === verdict)!);
      expect(pill).toMatchObject({ left: 1080 - 76 - 260, top: 76 });
      expect((text.left + text.right) / 2).toBeCloseTo((pill.left + pill.right) / 2, 6);
      expect(inside(text, pill)).toBe(true);
    }
  });
});

describe("card fitting", () => {
  // 30 px lines every 45 px from a baseline at 100: glyph boxes end at 106, 151, 196.
  it.each([
    [196.01, 3],
    [195.9, 2],
    [151.01, 2],
    [106.01, 1],
    [105.9, 0],
  ])("three summary lines ending by %d: %i fit", (limit, count) => {
    expect(linesEndingBy(100, 30, 1.5, 3, limit)).toBe(count);
  });

  // A key point on a baseline at 100: its badge spans 72–114, its 26 px lines end at 105.2 and 142.12.
  it.each([
    [142.13, 2],
    [142.1, 1],
    [114, 1],
    [113.9, 0],
  ])("a key point above a footer at %d takes %i lines", (limit, lines) => {
    expect(keyPointRoom(100, 26, 1.42, 2, limit)).toBe(lines);
  });

  it("a point cut to one line ends in dots", () => {
    const { ctx } = recordingContext();
    ctx.font = "400 10px sans-serif";
    expect(wrapCanvasText(ctx, "一二三四五六七八九十", 50, 1)).toEqual(["一二三..."]);
    expect(wrapCanvasText(ctx, "一二三", 50, 0)).toEqual([]);
  });
});
