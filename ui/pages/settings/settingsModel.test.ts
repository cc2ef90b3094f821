import { defaultAppPreferences } from "../../shell/preferences";
import { providerPresets } from "../../domain/providers";
import { applyPreferencePatch, healthStrip, parseConcurrency, parseGalleryRetentionDays, parseLogRetentionDays } from "./settingsModel";

describe("preference patch", () => {
  it("logs only the changed keys, with the workspace shortened, arrays as counts and absent values as empty texts", () => {
    const current = { ...defaultAppPreferences(), extraList: ["a", "b"], note: undefined };
    const result = applyPreferencePatch(current, {
      workspaceDir: "/home/ana/Documents/QAVO 工作区/assets",
      theme: "dark",
      maxLocalConcurrency: current.maxLocalConcurrency,
      extraList: ["a", "b", "c"],
      note: { nested: true },
    });
    expect(result).not.toBeNull();
    const { preferences, log } = result!;
    expect(preferences).toMatchObject({ workspaceDir: "/home/ana/Documents/QAVO 工作区/assets", theme: "dark" });
    expect(preferences.agentProfiles).toBe(current.agentProfiles);
    expect(log).toMatchObject({ event: "settings.preference_updated", message: "系统偏好已更新", level: "info", category: "ui", scope: "系统设置" });
    expect(log.metadata).toEqual({
      changedKeys: ["workspaceDir", "theme", "extraList", "note"],
      changes: {
        workspaceDir: { previousValue: "系统默认应用数据目录", nextValue: ".../QAVO 工作区/assets" },
        theme: { previousValue: "system", nextValue: "dark" },
        extraList: { previousValue: { count: 2 }, nextValue: { count: 3 } },
        note: { previousValue: "", nextValue: { type: "object" } },
      },
    });
  });

  it("changes nothing when every value stays", () => {
    const current = defaultAppPreferences();
    expect(applyPreferencePatch(current, { theme: current.theme, autoStartQueue: current.autoStartQueue })).toBeNull();
  });
});

describe("number fields", () => {
  it.each([
    ["20", parseConcurrency, 20],
    ["2.5", parseConcurrency, 2.5],
    ["", parseConcurrency, undefined],
    ["abc", parseConcurrency, undefined],
    ["Infinity", parseConcurrency, undefined],
    ["9", parseLogRetentionDays, 7],
    ["0", parseLogRetentionDays, 1],
    ["4.8", parseLogRetentionDays, 4],
    ["x", parseLogRetentionDays, 3],
    ["400", parseGalleryRetentionDays, 365],
    ["-3", parseGalleryRetentionDays, 0],
    ["30.9", parseGalleryRetentionDays, 30],
    ["", parseGalleryRetentionDays, 0],
  ] as const)("%j through %o gives %j", (text, parse, expected) => {
    expect((parse as (t: string) => number | undefined)(text)).toBe(expected);
  });
});

it("the health strip describes the selected provider, else the first, and marks what is missing", () => {
  const providers = providerPresets.map((p) => ({ ...p }));
  const first = providers[0];
  first.videoModel = "";
  const strip = healthStrip(providers, "no-such-provider", { [first.id]: true });
  expect(strip[0]).toEqual({ label: "默认 Provider", value: `${first.name} · Key 已保存`, tone: "green" });
  expect(strip.find((i) => i.label === "视频模型")).toEqual({ label: "视频模型", value: "未配置", tone: "yellow" });
  expect(healthStrip(providers, providers[1].id, {})[0]).toEqual({ label: "默认 Provider", value: `${providers[1].name} · 等待保存 Key`, tone: "yellow" });
  expect(healthStrip([], "x", {})).toEqual([]);
  // A stored key that cannot be read is neither saved nor awaited; a readable one wins over a stale problem.
  expect(healthStrip(providers, first.id, { [first.id]: false }, { [first.id]: "已保存的 API Key 无法读取：x" })[0]).toEqual({
    label: "默认 Provider",
    value: `${first.name} · Key 无法读取`,
    tone: "red",
  });
  expect(healthStrip(providers, first.id, { [first.id]: true }, { [first.id]: "x" })[0].tone).toBe("green");
});
