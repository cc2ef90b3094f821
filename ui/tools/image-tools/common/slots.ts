// Result cells of the image tools: one requested picture each, from "empty"
// through "running" to "ready" or "failed".
import type { ImageSlot, ImageSlotResult } from "../../../ai/imageBatch";
import type { AssetRecord } from "../../../shell/records";

export type ImageToolSlotState = "empty" | "running" | "ready" | "failed";

export interface ImageToolSlot extends ImageSlot {
  title: string;
  state: ImageToolSlotState;
  sourceUrl?: string;
  remoteUrl?: string;
  assetId?: string;
  providerTaskId?: string;
  errorSummary?: string;
  /** 0-based position in the request, while handed to the batch runner. */
  index?: number;
}

export const slotFailedText = "图片生成失败。";

export function emptySlot(id: string, title: string, outputType = "main", size = ""): ImageToolSlot {
  return { id, title, state: "empty", outputType, size };
}

/** Keeps the first `count` slots, adds empty ones and renumbers the titles that begin "结果". */
export function resizeSlots(slots: readonly ImageToolSlot[], count: number, makeId: () => string): ImageToolSlot[] {
  const next = slots.slice(0, count).map((s) => ({ ...s }));
  while (next.length < count) next.push(emptySlot(makeId(), ""));
  return next.map((s, i) => (s.title === "" || s.title.startsWith("结果") ? { ...s, title: `结果 ${i + 1}` } : s));
}

export function markSlots(slots: readonly ImageToolSlot[], ids: readonly string[], patch: Partial<ImageToolSlot>): ImageToolSlot[] {
  const wanted = new Set(ids);
  return slots.map((s) => (wanted.has(s.id) ? { ...s, ...patch } : s));
}

/** A finished result in its cell: ready with the saved picture, or failed with its reason. */
export function slotFromResult<S extends ImageToolSlot>(slot: S, result: ImageSlotResult<S> | undefined, asset?: AssetRecord): S {
  if (result?.status === "succeeded" && asset) {
    const ready: S = { ...slot, state: "ready", sourceUrl: asset.uri, assetId: asset.id, errorSummary: undefined };
    const remote = result.remoteUrl ?? asset.remoteUrl;
    if (remote) ready.remoteUrl = remote;
    const taskId = result.providerTaskId ?? asset.providerTaskId;
    if (taskId) ready.providerTaskId = taskId;
    return ready;
  }
  const failed: S = { ...slot, state: "failed", errorSummary: result?.errorSummary || slotFailedText };
  if (result?.providerTaskId) failed.providerTaskId = result.providerTaskId;
  return failed;
}

/** Every slot still running becomes failed with the message: a failed run never leaves one spinning. */
export function failRunningSlots<S extends ImageToolSlot>(slots: readonly S[], message: string): S[] {
  return slots.map((s) => (s.state === "running" ? { ...s, state: "failed", errorSummary: message || slotFailedText } : s));
}

/** Failed slots become empty again; returns the new list and how many were reset. */
export function resetFailedSlots<S extends ImageToolSlot>(slots: readonly S[]): { slots: S[]; count: number } {
  let count = 0;
  const next = slots.map((s) => {
    if (s.state !== "failed") return s;
    count += 1;
    const { errorSummary: _e, providerTaskId: _p, ...rest } = s;
    return { ...rest, state: "empty" } as S;
  });
  return { slots: next, count };
}
