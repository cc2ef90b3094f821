import { describe, expect, it } from "vitest";
import { cleanupLogRetentionDays, defaultAppPreferences, normalizeAppPreferences, sanitizePreferences } from "./preferences";

describe("normalizeAppPreferences", () => {
  it.each([
    ["logRetentionDays", 30, 7],
    ["logRetentionDays", 0, 1],
    ["logRetentionDays", 2.9, 2],
    ["logRetentionDays", "x", 3],
    ["logRetentionDays", Number.POSITIVE_INFINITY, 3],
    ["galleryRetentionDays", -5, 0],
    ["galleryRetentionDays", 1000, 365],
    ["galleryRetentionDays", "7", 0],
  ])("%s %s loads as %s", (field, stored, expected) => {
    expect(normalizeAppPreferences({ [field]: stored })[field]).toBe(expected);
  });

  it("fills defaults, keeps unknown fields and merges agents with the presets", () => {
    const prefs = normalizeAppPreferences({ defaultProviderId: "deepseek", extraFlag: 1 });
    expect(prefs.defaultProviderId).toBe("deepseek");
    expect(prefs.fallbackProviderId).toBe("apimart-mirror");
    expect(prefs.workspaceDir).toBe("系统默认应用数据目录");
    expect(prefs.extraFlag).toBe(1);
    expect(prefs.agentProfiles).toHaveLength(5);
    expect(prefs.toolAgentBindings).toHaveLength(7);
  });

  it("treats null fields as absent", () => {
    const prefs = normalizeAppPreferences({ theme: null, workspaceDir: null, autoStartQueue: null });
    expect([prefs.theme, prefs.workspaceDir, prefs.autoStartQueue]).toEqual(["system", "系统默认应用数据目录", true]);
  });

  it("accepts garbage without throwing", () => {
    for (const value of [null, undefined, 5, "x", []]) expect(normalizeAppPreferences(value).theme).toBe("system");
  });

  it("builds a new default object on every call", () => {
    const a = defaultAppPreferences();
    a.agentProfiles.pop();
    expect(defaultAppPreferences().agentProfiles).toHaveLength(5);
  });
});

describe("sanitizePreferences", () => {
  it("drops bindings of tools that do not exist", () => {
    const prefs = defaultAppPreferences();
    prefs.toolAgentBindings = [...prefs.toolAgentBindings, { toolId: "gone-tool", agentId: "image-prompt-agent", isDefault: true }];
    const clean = sanitizePreferences(prefs);
    expect(clean.toolAgentBindings.some((b) => b.toolId === "gone-tool")).toBe(false);
    expect(clean.toolAgentBindings).toHaveLength(7);
  });
});

describe("cleanupLogRetentionDays", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [0.5, 1],
    [30, 7],
    [3.7, 3],
  ])("%s → %s", (value, expected) => {
    expect(cleanupLogRetentionDays(value)).toBe(expected);
  });
});
