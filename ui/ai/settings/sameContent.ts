// Provider lists are rebuilt on every edit (normalised copies), so a field
// the user did not touch arrives as a new array with the same items. These
// keep the previous reference for equal content, which lets the card skip
// reclassifying and redrawing hundreds of models on a Base URL keystroke.
import { useRef } from "react";
import type { ModelCapabilityOverrides } from "../../domain/modelKinds";

export function sameItems<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

export function sameOverrides(a: ModelCapabilityOverrides | undefined, b: ModelCapabilityOverrides | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(b, key) && sameItems(a[key], b[key]));
}

function useSame<T>(value: T, same: (a: T, b: T) => boolean): T {
  const kept = useRef(value);
  if (kept.current !== value && !same(kept.current, value)) kept.current = value;
  return kept.current;
}

export const useSameList = <T,>(list: readonly T[] | undefined) => useSame(list, sameItems);
export const useSameOverrides = (overrides: ModelCapabilityOverrides | undefined) => useSame(overrides, sameOverrides);
