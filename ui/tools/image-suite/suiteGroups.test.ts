import { describe, expect, it } from "vitest";
import type { PromptUnit } from "./promptUnits";
import { groupSlotRequests, runProgress, runWithConcurrency } from "./suiteGroups";
import type { SuiteSlot } from "./suiteInputs";

const slot = (id: string, size = "1:1"): SuiteSlot => ({ id, outputType: "whiteBackground", index: Number(id.slice(1)), size, status: "idle", progress: 0 });
const unit = (prompt: string, id = prompt): PromptUnit => ({ id, prompt }) as PromptUnit;

describe("groupSlotRequests", () => {
  it("groups by type, ratio and prompt in first-seen order, keeps the last unit and cuts batches", () => {
    const slots = [slot("s0"), slot("s1"), slot("s2", "3:4"), slot("s3"), slot("s4")];
    const units = [unit("白底", "u0"), unit("白底", "u1"), unit("白底", "u2"), unit("其他", "u3"), unit("白底", "u4")];
    const groups = groupSlotRequests(slots, units, { id: "apimart" }, "gemini-3.1-flash-image-preview");
    // Batch size 4 for this model: s0, s1, s4 share a task; the ratio and the prompt split the rest.
    expect(groups.map((group) => [group.id, group.slots.map((s) => s.id), group.promptUnit.id])).toEqual([
      ["whiteBackground::1:1::白底", ["s0", "s1", "s4"], "u4"],
      ["whiteBackground::3:4::白底", ["s2"], "u2"],
      ["whiteBackground::1:1::其他", ["s3"], "u3"],
    ]);
    const many = Array.from({ length: 9 }, (_, i) => slot(`s${i}`));
    const chunks = groupSlotRequests(many, many.map(() => unit("白底")), { id: "apimart" }, "gemini-3.1-flash-image-preview");
    expect(chunks.map((group) => [group.id, group.slots.length])).toEqual([
      ["whiteBackground::1:1::白底", 4],
      ["whiteBackground::1:1::白底::batch-2", 4],
      ["whiteBackground::1:1::白底::batch-3", 1],
    ]);
  });
});

describe("runWithConcurrency", () => {
  it("keeps item order whatever finishes first and never runs more than the limit", async () => {
    let running = 0;
    let most = 0;
    const delays = [30, 5, 20, 1, 10, 2, 8];
    const results = await runWithConcurrency(delays, 3, async (delay, index) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, delay));
      running -= 1;
      return `${index}:${delay}`;
    });
    expect(results).toEqual(delays.map((delay, index) => `${index}:${delay}`));
    expect(most).toBe(3);
    expect(await runWithConcurrency([], 6, async () => 1)).toEqual([]);
  });
});

describe("runProgress", () => {
  it.each([
    [0, 6, 24],
    [1, 6, 36],
    [3, 6, 59],
    [6, 6, 94],
    [1, 2, 59],
  ])("%i of %i slots → %i", (finished, total, progress) => {
    expect(runProgress(finished, total)).toBe(progress);
  });
});
