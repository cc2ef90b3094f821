// Each image tool keeps its inputs as one draft in browser storage, read once
// at mount and written whole after every change of a drafted input.
import { clearToolDraft, readToolDraft, writeToolDraft, type ToolDraftSpec } from "../../../ai/providerRouter";
import { nowIso } from "../../../shell/logs";

export type { ToolDraftSpec };

export function readImageToolDraft<T>(spec: ToolDraftSpec, parse: (value: unknown) => T | null): T | null {
  try {
    return readToolDraft(spec, parse).draft;
  } catch {
    return null;
  }
}

/** Writes the whole draft with a fresh `updatedAt`. */
export function writeImageToolDraft<T extends object>(spec: ToolDraftSpec, draft: T): boolean {
  return writeToolDraft(spec, { ...draft, updatedAt: nowIso() });
}

export function clearImageToolDraft(spec: ToolDraftSpec): boolean {
  return clearToolDraft(spec);
}

/** A stored draft of another version is ignored. */
export function hasDraftVersion(value: unknown, version: number): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) && (value as { version?: unknown }).version === version;
}
