// How a run's slots become provider tasks: identical requests share one task
// up to the model's batch size, and at most a few tasks are in flight.
import { getImageModelMaxN, supportsImageBatchN } from "../../ai/imageCapabilities";
import type { ProviderConfig } from "../../domain/providers";
import type { PromptUnit } from "./promptUnits";
import type { SuiteSlot } from "./suiteInputs";
import type { SuiteOutputType } from "./types";

/** Provider tasks of one run polled at the same time. */
export const suiteGroupConcurrency = 6;

/** One provider task. */
export interface SuiteRequestGroup {
  id: string;
  outputType: SuiteOutputType;
  size: string;
  prompt: string;
  /** The unit of the last slot with this key. */
  promptUnit: PromptUnit;
  /** In slot order. */
  slots: SuiteSlot[];
}

/** Pictures one task may produce for this provider and model. */
export function groupChunkSize(provider: Pick<ProviderConfig, "id">, model: string): number {
  const size = supportsImageBatchN(provider, model) ? getImageModelMaxN(provider, model) : 1;
  return Math.max(1, Math.floor(Number.isFinite(size) ? size : 1));
}

/** Slots paired with the unit at the same position, grouped by type, ratio and prompt, then cut into batches. */
export function groupSlotRequests(
  slots: readonly SuiteSlot[],
  units: readonly PromptUnit[],
  provider: Pick<ProviderConfig, "id">,
  model: string,
): SuiteRequestGroup[] {
  const entries = new Map<string, { outputType: SuiteOutputType; size: string; prompt: string; unit: PromptUnit; slots: SuiteSlot[] }>();
  slots.forEach((slot, position) => {
    const unit = units[position];
    if (!unit) return;
    const key = `${slot.outputType}::${slot.size}::${unit.prompt}`;
    const entry = entries.get(key);
    if (entry) {
      entry.slots.push(slot);
      entry.unit = unit;
    } else {
      entries.set(key, { outputType: slot.outputType, size: slot.size, prompt: unit.prompt, unit, slots: [slot] });
    }
  });
  const chunk = groupChunkSize(provider, model);
  const groups: SuiteRequestGroup[] = [];
  for (const [key, entry] of entries) {
    for (let start = 0, n = 1; start < entry.slots.length; start += chunk, n += 1) {
      groups.push({
        id: n === 1 ? key : `${key}::batch-${n}`,
        outputType: entry.outputType,
        size: entry.size,
        prompt: entry.prompt,
        promptUnit: entry.unit,
        slots: entry.slots.slice(start, start + chunk),
      });
    }
  }
  return groups;
}

/** The worker's results in item order, with at most `limit` workers awaiting at once. */
export async function runWithConcurrency<T, R>(items: readonly T[], limit: number, worker: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let cursor = 0;
  const lanes = Math.min(Math.max(1, Math.floor(limit) || 1), items.length);
  const lane = async () => {
    while (cursor < items.length) {
      const index = cursor;
      cursor += 1;
      results[index] = await worker(items[index], index);
    }
  };
  await Promise.all(Array.from({ length: lanes }, lane));
  return results;
}

/** The task's progress after some of the run's slots finished: 24 to 94, never above 96. */
export function runProgress(finishedSlots: number, runSlots: number): number {
  if (runSlots <= 0) return 24;
  return Math.min(96, 24 + Math.floor((finishedSlots / runSlots) * 70 + 0.5));
}
