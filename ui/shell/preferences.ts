// The user's preferences, their defaults and the normalisation every loaded or
// received value goes through.
import {
  createDefaultToolAgentBindings,
  createPresetAgentProfiles,
  mergeAgentProfiles,
  mergeToolAgentBindings,
  repairToolAgentBindings,
  type AgentProfile,
  type ToolAgentBinding,
} from "../domain/agents";
import { toolDefinitions } from "./toolRegistry";

export const defaultWorkspaceSentinel = "系统默认应用数据目录";

export interface AppPreferences {
  language: "zh-CN" | "en-US" | string;
  theme: "system" | "light" | "dark" | string;
  defaultProviderId: string;
  fallbackProviderId: string;
  workspaceDir: string;
  autoStartQueue: boolean;
  maxLocalConcurrency: number;
  logRetentionDays: number;
  galleryRetentionDays: number;
  enableDebugLogs: boolean;
  agentProfiles: AgentProfile[];
  toolAgentBindings: ToolAgentBinding[];
  [extra: string]: unknown;
}

export function defaultAppPreferences(): AppPreferences {
  return {
    language: "zh-CN",
    theme: "system",
    defaultProviderId: "apimart",
    fallbackProviderId: "apimart-mirror",
    workspaceDir: defaultWorkspaceSentinel,
    autoStartQueue: true,
    maxLocalConcurrency: 3,
    logRetentionDays: 3,
    galleryRetentionDays: 0,
    enableDebugLogs: true,
    agentProfiles: createPresetAgentProfiles(),
    toolAgentBindings: createDefaultToolAgentBindings(),
  };
}

function clampDays(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.floor(value)));
}

export function normalizeAppPreferences(stored?: unknown): AppPreferences {
  const base = defaultAppPreferences();
  const src: Record<string, unknown> =
    typeof stored === "object" && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const merged = { ...base } as AppPreferences;
  // Absent and null both mean "no stored value": the default stays.
  for (const [key, value] of Object.entries(src)) {
    if (value !== undefined && value !== null) (merged as Record<string, unknown>)[key] = value;
  }
  merged.logRetentionDays = clampDays(src.logRetentionDays ?? base.logRetentionDays, 1, 7, 3);
  merged.galleryRetentionDays = clampDays(src.galleryRetentionDays ?? base.galleryRetentionDays, 0, 365, 0);
  merged.agentProfiles = mergeAgentProfiles(
    createPresetAgentProfiles(),
    Array.isArray(src.agentProfiles) ? (src.agentProfiles as AgentProfile[]) : [],
  );
  merged.toolAgentBindings = mergeToolAgentBindings(
    createDefaultToolAgentBindings(),
    Array.isArray(src.toolAgentBindings) ? (src.toolAgentBindings as ToolAgentBinding[]) : [],
  );
  return merged;
}

export function sanitizePreferences(preferences: AppPreferences): AppPreferences {
  return repairToolAgentBindings(preferences, toolDefinitions) as AppPreferences;
}

export function cleanupLogRetentionDays(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return 0;
  return Math.min(7, Math.max(1, Math.floor(value)));
}
