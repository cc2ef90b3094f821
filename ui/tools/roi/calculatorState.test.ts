import { defaultAppPreferences } from "../../shell/preferences";
import { resolveRoiAgent } from "./calculatorState";

describe("resolveRoiAgent", () => {
  it("uses the tool's enabled default analysis agent and traces the fallback", () => {
    const preferences = defaultAppPreferences();
    const choice = resolveRoiAgent(preferences, "__default");
    expect(choice.agent?.kind).toBe("analysis");
    expect(choice.selectValue).toBe(choice.agent!.id);
    expect(choice.name).toBe(choice.agent!.name);
    expect(choice.options.map((a) => a.id)).toContain(choice.agent!.id);
    expect(choice.trace).toMatchObject({ selectedAgentId: "__default", agentResolvedFromFallback: true, selectedAgentName: choice.agent!.name });
    expect(resolveRoiAgent(preferences, choice.agent!.id).trace.agentResolvedFromFallback).toBe(false);
  });

  it("passes no agent when the bound one is disabled", () => {
    const preferences = defaultAppPreferences();
    const bound = resolveRoiAgent(preferences, "__default").agent!;
    preferences.agentProfiles = preferences.agentProfiles.map((a) => (a.id === bound.id ? { ...a, enabled: false } : a));
    const choice = resolveRoiAgent(preferences, "__default");
    expect(choice.agent).toBeUndefined();
    expect([choice.name, choice.selectValue]).toEqual(["未启用 ROI Agent", "__default"]);
    expect(choice.options.map((a) => a.id)).not.toContain(bound.id);
  });
});
