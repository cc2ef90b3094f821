// What a provider card holds for the user (the key being typed, the notices,
// the filters) and which of its actions run. The panel keeps it per provider
// id, so a card that remounts (the active provider switched, a group folded)
// finds its state again and cannot start a second read, test or save while
// the first one runs.
import { initialPoolFilters, type PoolFilters } from "./providerSettingsModel";

export interface ProviderCardState {
  keyText: string;
  readNotice: string;
  reading: boolean;
  testNotice: string;
  testing: boolean;
  keyNotice: string;
  saving: boolean;
  filters: PoolFilters;
}

export type ProviderCardAction = "reading" | "testing" | "saving";

export interface ProviderCardStates {
  get(id: string): ProviderCardState;
  patch(id: string, patch: Partial<ProviderCardState>): void;
  /** Marks the action running and returns true, or false when it already runs for that provider. */
  start(id: string, action: ProviderCardAction): boolean;
  subscribe(listener: () => void): () => void;
}

const initialCardState: ProviderCardState = {
  keyText: "",
  readNotice: "",
  reading: false,
  testNotice: "",
  testing: false,
  keyNotice: "",
  saving: false,
  filters: initialPoolFilters,
};

/** The read and test notices that asked for a key (or said the host found none): stale once a key is saved. */
const missingKeyNotice = /^(请先保存 API Key|已保存的 API Key 无法读取|Provider API Key 未就绪)/;

/** The change a confirmed key save makes to a card: its notice, and no notice left asking for the key. */
export function afterKeySaved(state: ProviderCardState, keyNotice: string): Partial<ProviderCardState> {
  const patch: Partial<ProviderCardState> = { keyNotice };
  if (missingKeyNotice.test(state.readNotice)) patch.readNotice = "";
  if (missingKeyNotice.test(state.testNotice)) patch.testNotice = "";
  return patch;
}

export function createProviderCardStates(): ProviderCardStates {
  const states = new Map<string, ProviderCardState>();
  const listeners = new Set<() => void>();
  const get = (id: string) => states.get(id) ?? initialCardState;
  const patch = (id: string, change: Partial<ProviderCardState>) => {
    states.set(id, { ...get(id), ...change });
    for (const l of [...listeners]) l();
  };
  return {
    get,
    patch,
    start(id, action) {
      if (get(id)[action]) return false;
      patch(id, { [action]: true });
      return true;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
