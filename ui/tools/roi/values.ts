// Input maps come back from drafts, history records and form fields, where a
// number may have become text (form input) or null (JSON has no NaN or ∞).
// They are turned into numbers here, once, where they come in.

import { getPlatformDefaults, type PlatformProfile, type RoiInputValues } from "../../domain/platforms";

/** A number for one input value: text is parsed (blank is 0), null is 0, anything unreadable is NaN so validation flags it. */
export function toRoiNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (value === null || value === undefined) return 0;
  if (typeof value === "string") {
    const text = value.trim();
    return text === "" ? 0 : Number(text);
  }
  return Number.NaN;
}

/** A finite number or 0: what the formulas read for an input or a stored figure. */
export function finiteOrZero(value: unknown): number {
  const number = toRoiNumber(value);
  return Number.isFinite(number) ? number : 0;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The platform's defaults with the given values laid over them, every value a
 * number. Keys the platform lacks are kept; null leaves the default in place.
 */
export function mergeRoiValues(platform: PlatformProfile, values: unknown): RoiInputValues {
  const merged = getPlatformDefaults(platform);
  if (!isPlainObject(values)) return merged;
  for (const [key, value] of Object.entries(values)) {
    if (key === "__proto__" || value === null || value === undefined) continue;
    merged[key] = toRoiNumber(value);
  }
  return merged;
}
