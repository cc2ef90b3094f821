// The controller skeleton: which changes write the draft, which previews a
// change releases, and what dispose lets go.
import type { ToolRuntimeContext } from "../../../shell/toolContext";
import { createImageToolCore } from "./controller";
import { readImageToolDraft } from "./drafts";

interface Picture {
  previewUrl: string;
}

interface TableState {
  title: string;
  notice: string;
  source: Picture | null;
  rows: Picture[];
}

const draftSpec = { toolId: "skeleton-test", version: 1 };

function makeTool(initial: TableState) {
  return createImageToolCore<TableState, string>({
    getContext: () => ({}) as ToolRuntimeContext,
    initial,
    draftSpec,
    draftedFields: ["title", "rows"],
    draftOf: (s) => ({ title: s.title, rowCount: s.rows.length }),
    pictureFields: ["source", "rows"],
    pictures: (s) => [...(s.source ? [s.source] : []), ...s.rows],
    environment: (_context, s) => `env:${s.title}`,
  });
}

const storedDraft = () => readImageToolDraft(draftSpec, (v) => v as { title: string; rowCount: number });

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("image-tool controller skeleton", () => {
  it("writes the draft only for a drafted field, and not when told to leave it", () => {
    const tool = makeTool({ title: "", notice: "", source: null, rows: [] });
    tool.set({ notice: "only a notice" });
    expect(storedDraft()).toBeNull();
    tool.set({ title: "桌垫" });
    expect(storedDraft()).toMatchObject({ title: "桌垫", rowCount: 0 });
    tool.set({ title: "杯垫" }, { draft: false });
    expect(storedDraft()).toMatchObject({ title: "桌垫" });
    tool.update((s) => ({ rows: [...s.rows, { previewUrl: "asset://x.png" }] }));
    expect(storedDraft()).toMatchObject({ title: "杯垫", rowCount: 1 });
    expect(tool.environment()).toBe("env:杯垫");
  });

  it("releases the previews a change of any picture field drops, and the rest on dispose", () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const kept = { previewUrl: "blob:kept" };
    const tool = makeTool({ title: "", notice: "", source: { previewUrl: "blob:source" }, rows: [kept, { previewUrl: "blob:row" }] });
    const heard = vi.fn();
    tool.subscribe(heard);

    tool.set({ rows: [kept] });
    expect(revoke.mock.calls).toEqual([["blob:row"]]);
    tool.set({ source: null });
    expect(revoke.mock.calls).toEqual([["blob:row"], ["blob:source"]]);
    tool.set({ notice: "no picture changed" });
    expect(revoke).toHaveBeenCalledTimes(2);
    expect(heard).toHaveBeenCalledTimes(3);

    tool.dispose();
    expect(revoke).toHaveBeenLastCalledWith("blob:kept");
    tool.set({ notice: "after dispose" });
    expect(heard).toHaveBeenCalledTimes(3);
  });
});
