// The diagnosis card: one picture drawn on a 2D canvas for sharing.
import { formatDate } from "../../shell/dateTime";
import { formatMoney, formatPercent, formatRatio, formatRoi } from "./calculate";
import { unnamedProduct } from "./history";
import { keyPointRoom, linesEndingBy, textTop, wrapCanvasText } from "./cardFit";
import { extractKeyPoints, getCardFormat, layoutLabel, readLayout, type RoiReportInput } from "./report";

export interface RenderedCard {
  dataUrl: string;
  width: number;
  height: number;
  extension: "png" | "jpg";
  description: string;
}

/** The canvas the card is drawn on; tests hand in one with a recording context. */
export interface CardCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | null;
  toDataURL(type?: string, quality?: number): string;
}

export type CardCanvasFactory = () => CardCanvas | null;

export { wrapCanvasText } from "./cardFit";

export const noCanvasMessage = "当前环境无法生成诊断卡片。";

const fontFamily = '-apple-system, BlinkMacSystemFont, "Segoe UI", "Microsoft YaHei", sans-serif';

const palettes = {
  diagnosis: { accent: "#7b4337", soft: "#fff3ec", line: "#efd2c4" },
  social: { accent: "#147a3c", soft: "#edf8f1", line: "#cbe7d3" },
  business: { accent: "#176b87", soft: "#eef7fa", line: "#d4e7ee" },
} as const;

function defaultCanvas(): CardCanvas | null {
  if (typeof document === "undefined") return null;
  return document.createElement("canvas");
}

function setFont(ctx: CanvasRenderingContext2D, size: number, bold = false): void {
  ctx.font = `${bold ? 700 : 400} ${size}px ${fontFamily}`;
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

function drawWrapped(
  ctx: CanvasRenderingContext2D,
  text: string,
  x: number,
  y: number,
  width: number,
  size: number,
  lineHeight: number,
  maxLines: number,
): number {
  const lines = wrapCanvasText(ctx, text, width, maxLines);
  lines.forEach((line, i) => ctx.fillText(line, x, y + i * size * lineHeight));
  return y + Math.max(lines.length - 1, 0) * size * lineHeight;
}

/** Both pills of the head row are 50 px high with the text on y + 30; a fixed-width pill centres its text. */
function pill(ctx: CanvasRenderingContext2D, x: number, y: number, label: string, color: string, size: number, fixedWidth?: number): void {
  setFont(ctx, size, true);
  const height = 50;
  const textWidth = ctx.measureText(label).width;
  const width = fixedWidth ?? textWidth + 42;
  ctx.fillStyle = color;
  roundedRect(ctx, x, y, width, height, height / 2);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.fillText(label, fixedWidth === undefined ? x + 21 : x + (width - textWidth) / 2, y + 30);
}

export function renderRoiDiagnosisCard(
  input: RoiReportInput,
  formatId: unknown,
  createCanvas: CardCanvasFactory = defaultCanvas,
): RenderedCard {
  const format = getCardFormat(formatId);
  const canvas = createCanvas();
  const ctx = canvas?.getContext("2d") ?? null;
  if (!canvas || !ctx) throw new Error(noCanvasMessage);
  const W = format.width;
  const H = format.height;
  canvas.width = W;
  canvas.height = H;
  const m = Math.round(0.07 * W);
  const layout = readLayout(input.layout);
  const palette = palettes[layout];
  const tone = input.aiDiagnosis.tone;
  const badge = tone === "bad" ? "#a63a2b" : tone === "warn" ? "#b87900" : palette.accent;
  const { result } = input;
  ctx.textBaseline = "alphabetic";

  // Background and grid.
  const gradient = ctx.createLinearGradient(0, 0, W, H);
  gradient.addColorStop(0, palette.soft);
  gradient.addColorStop(0.55, "#f8fbfc");
  gradient.addColorStop(1, "#f4f8fb");
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, W, H);
  ctx.save();
  ctx.globalAlpha = 0.65;
  ctx.strokeStyle = palette.line;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 54; x < W; x += 54) {
    ctx.moveTo(x, 0);
    ctx.lineTo(x, H);
  }
  for (let y = 54; y < H; y += 54) {
    ctx.moveTo(0, y);
    ctx.lineTo(W, y);
  }
  ctx.stroke();
  ctx.restore();

  let y = m;
  pill(ctx, m, y, `${layoutLabel(layout)} · ${input.platform.name}`, palette.accent, 24);

  y += 74;
  setFont(ctx, 58, true);
  ctx.fillStyle = "#13212b";
  y = drawWrapped(ctx, input.productName || unnamedProduct, m, y + 58, W - 2 * m, 58, 1.1, 2);

  y += 22;
  setFont(ctx, 26);
  ctx.fillStyle = "#637480";
  y += 26;
  ctx.fillText(formatDate(new Date()), m, y);

  pill(ctx, W - m - 260, m, input.aiDiagnosis.verdict, badge, 26, 260);

  // Net profit panel.
  y += 58;
  const panelW = W - 2 * m;
  const panelH = H < 1200 ? 250 : 340;
  ctx.fillStyle = "#ffffff";
  ctx.strokeStyle = "#dfe9ee";
  ctx.lineWidth = 2;
  roundedRect(ctx, m, y, panelW, panelH, 30);
  ctx.fill();
  ctx.stroke();
  setFont(ctx, 28, true);
  ctx.fillStyle = "#637480";
  ctx.fillText("净利润 / 单", m + 38, y + 58);
  setFont(ctx, 82, true);
  ctx.fillStyle = "#13212b";
  ctx.fillText(formatMoney(result.netProfit), m + 38, y + 145);
  setFont(ctx, 30);
  ctx.fillStyle = "#40515e";
  const summaryLines = linesEndingBy(y + 198, 30, 1.5, 3, y + panelH);
  drawWrapped(ctx, input.aiDiagnosis.summary, m + 38, y + 198, panelW - 76, 30, 1.5, summaryLines);

  // Four metric tiles.
  y += panelH + 28;
  const gap = 18;
  const tileW = (W - 2 * m - gap) / 2;
  const tileH = H < 1200 ? 118 : 138;
  const tiles: Array<[string, string]> = [
    ["利润率", formatPercent(result.profitMargin)],
    ["ROI", formatRoi(result)],
    ["后台保本 ROI", formatRatio(result.breakEvenRoas, 2)],
    ["最高 CPC", formatMoney(result.maxCpc)],
  ];
  tiles.forEach(([label, text], i) => {
    const tx = m + (i % 2) * (tileW + gap);
    const ty = y + Math.floor(i / 2) * (tileH + gap);
    ctx.fillStyle = "#ffffff";
    ctx.strokeStyle = "#e2ebf0";
    ctx.lineWidth = 2;
    roundedRect(ctx, tx, ty, tileW, tileH, 22);
    ctx.fill();
    ctx.stroke();
    setFont(ctx, 23);
    ctx.fillStyle = "#647480";
    ctx.fillText(label, tx + 24, ty + 42);
    setFont(ctx, 38, true);
    ctx.fillStyle = "#13212b";
    ctx.fillText(text, tx + 24, ty + 96);
  });

  // Key advice: only the points (and their lines) that end above the footer.
  y += 2 * tileH + gap + 30;
  const footerY = H - m;
  const footerTop = textTop(footerY, 25);
  const points = extractKeyPoints(input.aiAnalysis, input.aiDiagnosis.nextActions);
  // A heading with no point under it says nothing: it goes with the points.
  if (points.length > 0 && keyPointRoom(y + 34 + 20, 26, 1.42, 2, footerTop) > 0) {
    setFont(ctx, 32, true);
    ctx.fillStyle = "#13212b";
    ctx.fillText("关键建议", m, y);
  }
  y += 34;
  for (const [i, point] of points.entries()) {
    y += 20;
    const room = keyPointRoom(y, 26, 1.42, 2, footerTop);
    if (room === 0) break;
    ctx.fillStyle = palette.accent;
    ctx.beginPath();
    ctx.arc(m + 21, y - 28 + 21, 21, 0, Math.PI * 2);
    ctx.fill();
    setFont(ctx, 22, true);
    ctx.fillStyle = "#ffffff";
    ctx.fillText(String(i + 1), m + 13, y + 3);
    setFont(ctx, 26);
    ctx.fillStyle = "#33444f";
    y = drawWrapped(ctx, point, m + 58, y, W - 2 * m - 58, 26, 1.42, room) + 26 * 1.42;
  }

  // Footer.
  setFont(ctx, 25, true);
  ctx.fillStyle = palette.accent;
  ctx.fillText("QAVO verar", m, footerY);
  setFont(ctx, 20);
  ctx.fillStyle = "#637480";
  ctx.fillText(input.roiTemplate.name, m, footerY + 34);

  const dataUrl = format.quality !== undefined ? canvas.toDataURL(format.mime, format.quality) : canvas.toDataURL(format.mime);
  return { dataUrl, width: W, height: H, extension: format.extension, description: format.description };
}
