import { describe, expect, it } from "vitest";
import { displayAspectRatio, displayCost, displayProviderTaskId, displayResolution, displayTaskProviderTaskId, withRoiDefaults } from "./records";

describe("display fallbacks", () => {
  it.each([
    [{ providerTaskId: " ", providerTaskIds: ["", "p2"], metadata: { providerTaskId: "m" } }, "m"],
    [{ providerTaskIds: ["p1", "p2"] }, "p1"],
    [{ metadata: { providerTaskId: "m" } }, "m"],
    [{}, ""],
  ])("provider task id of %j", (record, expected) => {
    expect(displayProviderTaskId(record)).toBe(expected);
  });

  it("the tasks page also reads the metadata list", () => {
    expect(displayTaskProviderTaskId({ metadata: { providerTaskIds: ["", "t9"] } })).toBe("t9");
  });

  it.each([
    [{ aspectRatio: "1:1" }, "1:1", "", ""],
    [{ metadata: { size: "3:4", resolution: "2K", cost: 0.5 } }, "3:4", "2K", "0.5"],
    [{ metadata: { outputRatio: "16:9", costEstimate: Number.NaN, cost: 2 } }, "16:9", "", "2"],
    [{ costEstimate: 0 }, "", "", "0"],
  ])("ratio, resolution and cost of %j", (record, ratio, resolution, cost) => {
    expect(displayAspectRatio(record)).toBe(ratio);
    expect(displayResolution(record)).toBe(resolution);
    expect(displayCost(record)).toBe(cost);
  });
});

describe("ROI history defaults", () => {
  it.each([
    [{ id: "a", skuRows: [{}, {}] }, "multi", 2],
    [{ id: "b" }, "single", 0],
    [{ id: "c", mode: "single", skuRows: [{}, {}] }, "single", 2],
    [{ id: "d", skuRows: "bad" }, "single", 0],
  ])("%j", (record, mode, rows) => {
    const out = withRoiDefaults(record as never);
    expect(out.mode).toBe(mode);
    expect(out.skuRows).toHaveLength(rows);
  });
});
