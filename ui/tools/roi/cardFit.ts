// How much text the diagnosis card's fixed boxes can hold. The square card
// has the portrait card's coordinates in less height, so its summary and key
// points take only the lines that end inside their room.

/** A line's glyph box around its alphabetic baseline, as shares of the font size. */
export const glyphAscent = 0.8;
export const glyphDescent = 0.2;

export function textTop(baseline: number, size: number): number {
  return baseline - glyphAscent * size;
}

export function textBottom(baseline: number, size: number): number {
  return baseline + glyphDescent * size;
}

/**
 * How many of at most `maxLines` lines, the first on `firstBaseline` and one
 * every `size × lineHeight`, end at or above `limit`.
 */
export function linesEndingBy(firstBaseline: number, size: number, lineHeight: number, maxLines: number, limit: number): number {
  let count = 0;
  while (count < maxLines && textBottom(firstBaseline + count * size * lineHeight, size) <= limit) count += 1;
  return count;
}

/** The key-point badge: a 42 px circle whose top is 28 px above the point's first baseline. */
export const keyBadge = { size: 42, above: 28 } as const;

/** Lines a key point on `baseline` may take above `limit`: none when its badge or first line would cross it. */
export function keyPointRoom(baseline: number, size: number, lineHeight: number, maxLines: number, limit: number): number {
  if (baseline - keyBadge.above + keyBadge.size > limit) return 0;
  return linesEndingBy(baseline, size, lineHeight, maxLines, limit);
}

/**
 * Lines of at most `width`: characters are added while the line fits (each
 * line takes at least one). Text past the last allowed line is dropped, and
 * only then does a too-wide last line end in "...".
 */
export function wrapCanvasText(ctx: Pick<CanvasRenderingContext2D, "measureText">, text: string, width: number, maxLines: number): string[] {
  if (maxLines <= 0) return [];
  const chars = Array.from(text.replace(/\s+/g, " ").trim());
  const lines: string[] = [];
  let line = "";
  let index = 0;
  for (; index < chars.length; index += 1) {
    const next = line + chars[index];
    if (line !== "" && ctx.measureText(next).width > width) {
      lines.push(line);
      line = "";
      if (lines.length === maxLines) break;
      line = chars[index];
    } else {
      line = next;
    }
  }
  if (lines.length < maxLines && line !== "") lines.push(line);
  const dropped = index < chars.length;
  if (dropped && lines.length > 0) {
    const last = lines[lines.length - 1];
    if (ctx.measureText(last).width > width * 0.94) lines[lines.length - 1] = `${Array.from(last).slice(0, -2).join("")}...`;
  }
  return lines;
}
