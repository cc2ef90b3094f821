import { noCanvasMessage, renderRoiDiagnosisCard, wrapCanvasText, type CardCanvas } from "./card";
import { recordingContext, reportInput } from "./testSupport";

function recordingCanvas() {
  const recorder = recordingContext();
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
  return { canvas, texts: recorder.texts, calls };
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
    renderRoiDiagnosisCard(reportInput({ productName: "" }), "png-square", () => canvas);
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
