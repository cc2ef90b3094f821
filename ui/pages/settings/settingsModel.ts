// The settings page's tabs, its health strip and the preference patch every
// control of the desktop sections goes through.
import type { ProviderConfig } from "../../domain/providers";
import type { KeyPresence, KeyProblems } from "../../shell/hostTypes";
import { makeLog, shortenPathForDisplay, type LogRecord } from "../../shell/logs";
import { defaultWorkspaceSentinel, type AppPreferences } from "../../shell/preferences";

export type SettingsSectionId = "model" | "agents" | "desktop" | "storage";
export type Tone = "green" | "yellow" | "red";

export const settingsTabs: ReadonlyArray<{ id: SettingsSectionId; label: string; loading: string }> = [
  { id: "model", label: "模型与 API", loading: "正在加载模型与 API..." },
  { id: "agents", label: "Agent 中心", loading: "正在加载 Agent 中心..." },
  { id: "desktop", label: "桌面端偏好", loading: "正在加载桌面端偏好..." },
  { id: "storage", label: "本地存储", loading: "正在加载本地存储..." },
];

export function settingsSectionOf(value: unknown): SettingsSectionId {
  return settingsTabs.some((t) => t.id === value) ? (value as SettingsSectionId) : "model";
}

export function sectionChangedLog(previousSection: string, nextSection: string): LogRecord {
  return makeLog({
    level: "info",
    category: "ui",
    scope: "系统设置",
    event: "settings.section_changed",
    message: "系统设置分区已切换",
    source: "SettingsPage",
    metadata: { previousSection, nextSection },
  });
}

export interface HealthItem {
  label: string;
  value: string;
  tone: Tone;
}

/** The selected provider, else the first; none without providers. */
export function healthStrip(
  providers: ProviderConfig[],
  selectedId: string,
  keyPresence: KeyPresence,
  keyProblems: KeyProblems = {},
): HealthItem[] {
  const provider = providers.find((p) => p.id === selectedId) ?? providers[0];
  if (!provider) return [];
  const keyReady = keyPresence[provider.id] === true;
  const keyItem: HealthItem =
    !keyReady && keyProblems[provider.id] !== undefined
      ? { label: "默认 Provider", value: `${provider.name} · Key 无法读取`, tone: "red" }
      : { label: "默认 Provider", value: `${provider.name} · ${keyReady ? "Key 已保存" : "等待保存 Key"}`, tone: keyReady ? "green" : "yellow" };
  const model = (label: string, value: string | undefined): HealthItem =>
    value ? { label, value, tone: "green" } : { label, value: "未配置", tone: "yellow" };
  return [
    keyItem,
    model("文字模型", provider.llmModel),
    model("视觉理解", provider.visionModel),
    model("图片模型", provider.imageModel),
    model("视频模型", provider.videoModel),
  ];
}

function describeValue(key: string, value: unknown): unknown {
  if (value === undefined || value === null) return "";
  // The default workspace is a sentinel, not a path.
  if (key === "workspaceDir" && typeof value === "string") return value === defaultWorkspaceSentinel ? value : shortenPathForDisplay(value);
  if (Array.isArray(value)) return { count: value.length };
  if (typeof value === "object") return { type: "object" };
  return value;
}

export interface PreferencePatchResult {
  preferences: AppPreferences;
  log: LogRecord;
}

/** Merges the patch; nothing when no value changes, else the new preferences and their log. */
export function applyPreferencePatch(current: AppPreferences, patch: Partial<AppPreferences>): PreferencePatchResult | null {
  const changedKeys = Object.keys(patch).filter((key) => !Object.is(current[key], patch[key]));
  if (changedKeys.length === 0) return null;
  const preferences = { ...current, ...patch } as AppPreferences;
  const changes: Record<string, { previousValue: unknown; nextValue: unknown }> = {};
  for (const key of changedKeys) {
    changes[key] = { previousValue: describeValue(key, current[key]), nextValue: describeValue(key, preferences[key]) };
  }
  const log = makeLog({
    level: "info",
    category: "ui",
    scope: "系统设置",
    event: "settings.preference_updated",
    message: "系统偏好已更新",
    source: "SettingsPage",
    metadata: { changedKeys, changes },
  });
  return { preferences, log };
}

function numberOf(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

/** "本机队列运行数": the typed number as typed; a text that is no number changes nothing. */
export function parseConcurrency(text: string): number | undefined {
  const n = numberOf(text);
  return Number.isFinite(n) ? n : undefined;
}

function clampFloor(text: string, min: number, max: number, fallback: number): number {
  const n = numberOf(text);
  return Number.isFinite(n) ? Math.min(max, Math.max(min, Math.floor(n))) : fallback;
}

/** "画廊默认展示天数": 0..365, 0 when not a number. */
export const parseGalleryRetentionDays = (text: string) => clampFloor(text, 0, 365, 0);
/** "日志保留天数": 1..7, 3 when not a number. */
export const parseLogRetentionDays = (text: string) => clampFloor(text, 1, 7, 3);
