// One provider's key as every place shows it (top bar, home tile, settings,
// tool windows): ready, missing, or stored but unreadable with the host's cause.
import type { KeyPresence, KeyProblems } from "./hostTypes";

export type ProviderKeyState = { kind: "ready" } | { kind: "missing" } | { kind: "unreadable"; cause: string };

/** A readable key wins over a stale cause; a cause wins over "missing". */
export function providerKeyState(presence: KeyPresence, problems: KeyProblems, providerId: string): ProviderKeyState {
  if (presence[providerId] === true) return { kind: "ready" };
  const cause = problems[providerId];
  return cause !== undefined && cause !== "" ? { kind: "unreadable", cause } : { kind: "missing" };
}

/** The short label of the top bar and the tool windows' header. */
export function keyStateLabel(state: ProviderKeyState): string {
  if (state.kind === "ready") return "Key 已保存";
  return state.kind === "unreadable" ? "Key 无法读取" : "未配置 Key";
}
