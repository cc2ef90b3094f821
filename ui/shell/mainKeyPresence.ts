// Whether each provider has a stored key: the selected one is checked soon,
// the others in idle time; a newer scan makes an older one's answers void.
// A key the host holds but cannot read is not ready and not absent either:
// it is kept in `keyProblems` with the host's cause, which the tool windows
// are told too (never saved).
import type { ProviderConfig } from "../domain/providers";
import * as bridge from "./desktopBridge";
import { errorTextForSeller } from "./errors";
import type { KeyPresence, KeyProblems } from "./hostTypes";
import { scheduleIdleCheck, runWhenIdle } from "./idle";
import { makeErrorLog, makeSlowOperationLog } from "./logs";
import { selectedProviderOf, type MainModelContext } from "./mainState";
import { emitRuntimeSync } from "./runtimeSync";

/** Keeps a new key-presence map and tells the other windows. */
export function publishKeyPresence({ setState }: Pick<MainModelContext, "setState">, map: KeyPresence): void {
  setState({ keyPresence: map });
  void emitRuntimeSync("runtime-key-presence-updated", map);
}

/** Keeps a new map of unreadable keys and tells the other windows. */
export function publishKeyProblems({ setState }: Pick<MainModelContext, "setState">, problems: KeyProblems): void {
  setState({ keyProblems: problems });
  void emitRuntimeSync("runtime-key-problems-updated", problems);
}

/** The problems with one provider's entry set (a cause) or dropped (undefined). */
export function withKeyProblem(problems: KeyProblems, providerId: string, cause: string | undefined): KeyProblems {
  if (cause === undefined) {
    if (!(providerId in problems)) return problems;
    const next = { ...problems };
    delete next[providerId];
    return next;
  }
  return problems[providerId] === cause ? problems : { ...problems, [providerId]: cause };
}

type KeyCheck = { ready: boolean; problem?: string };
/** A check and the number of key changes of its provider when it began. */
type TimedKeyCheck = KeyCheck & { changes: number };

/** One provider's answer: a failed check is a key that could not be read. */
async function checkKey(provider: ProviderConfig): Promise<KeyCheck> {
  try {
    return { ready: await bridge.hasProviderKey(provider) };
  } catch (error) {
    return { ready: false, problem: errorTextForSeller(error, "已保存的 API Key 无法读取。") };
  }
}

export interface KeyPresenceScanOptions {
  /** Check providers the map already answers for too (start-up: the stored map may be stale). */
  verify?: boolean;
}

export function createKeyPresenceScan(context: MainModelContext) {
  const { getState, setState, addLogs } = context;
  let keyScanCancel: (() => void) | null = null;
  let keyScanToken = 0;
  // A key saved or cleared while its check runs makes that check's answer
  // stale: the save's own answer stands.
  const keyChanges = new Map<string, number>();
  const changesOf = (id: string) => keyChanges.get(id) ?? 0;

  async function checkNow(provider: ProviderConfig): Promise<TimedKeyCheck> {
    const changes = changesOf(provider.id);
    return { ...(await checkKey(provider)), changes };
  }

  function apply(checked: Record<string, TimedKeyCheck>) {
    const found = Object.fromEntries(Object.entries(checked).filter(([id, check]) => check.changes === changesOf(id)));
    const state = getState();
    let problems = state.keyProblems;
    for (const [id, check] of Object.entries(found)) problems = withKeyProblem(problems, id, check.problem);
    if (problems !== state.keyProblems) publishKeyProblems(context, problems);
    const changed = Object.entries(found).filter(([id, check]) => getState().keyPresence[id] !== check.ready);
    if (changed.length > 0) {
      const map = { ...getState().keyPresence, ...Object.fromEntries(changed.map(([id, check]) => [id, check.ready])) };
      publishKeyPresence(context, map);
    }
  }

  function unreadableLog(provider: ProviderConfig, problem: string, event: string, message: string) {
    return makeErrorLog({
      error: new Error(problem),
      category: "provider",
      scope: "模型与 API",
      event,
      message,
      source: "MainApp.providerKeyPresence",
      providerId: provider.id,
      metadata: { providerId: provider.id },
    });
  }

  function refreshProviderKeyPresence(options: KeyPresenceScanOptions = {}) {
    keyScanCancel?.();
    const token = ++keyScanToken;
    const cancels: Array<() => void> = [];
    keyScanCancel = () => {
      for (const c of cancels) c();
    };
    const alive = () => token === keyScanToken;
    const selected = selectedProviderOf(getState());
    if (!selected) {
      publishKeyPresence(context, {});
      return;
    }
    const unknown = (p: ProviderConfig) => options.verify === true || !(p.id in getState().keyPresence);
    const source = "MainApp.providerKeyPresence";
    if (unknown(selected)) {
      cancels.push(
        scheduleIdleCheck(
          () => {
            const start = Date.now();
            void checkNow(selected).then((check) => {
              if (!alive()) return;
              apply({ [selected.id]: check });
              if (check.problem !== undefined) {
                addLogs([unreadableLog(selected, check.problem, "provider.active_key_check_failed", "当前 Provider Key 状态检测失败")]);
                return;
              }
              addLogs([
                makeSlowOperationLog({
                  category: "provider",
                  scope: "模型与 API",
                  event: "provider.active_key_check_slow",
                  message: "当前 Provider Key 状态检测耗时偏高",
                  durationMs: Date.now() - start,
                  source,
                  metadata: { providerId: selected.id, providerCount: getState().providers.length, ready: check.ready },
                }),
              ]);
            });
          },
          80,
          1200,
        ),
      );
    }
    const others = getState().providers.filter((p) => p.id !== selected.id && unknown(p));
    if (others.length === 0) return;
    cancels.push(
      runWhenIdle(
        () => {
          void (async () => {
            const start = Date.now();
            const found: Record<string, TimedKeyCheck> = {};
            const failures: Array<ReturnType<typeof unreadableLog>> = [];
            for (const p of others) {
              found[p.id] = await checkNow(p);
              if (!alive()) return;
              const problem = found[p.id].problem;
              if (problem !== undefined) {
                failures.push(unreadableLog(p, problem, "provider.keys_refresh_failed", "Provider Key 状态后台刷新失败"));
              }
            }
            apply(found);
            addLogs([
              ...failures,
              makeSlowOperationLog({
                category: "provider",
                scope: "模型与 API",
                event: "provider.keys_refresh_slow",
                message: "Provider Key 状态后台刷新耗时偏高",
                durationMs: Date.now() - start,
                source,
                metadata: {
                  providerCount: others.length,
                  readyProviderCount: Object.values(getState().keyPresence).filter((v) => v === true).length,
                },
              }),
            ]);
          })();
        },
        1800,
        800,
      ),
    );
  }

  return {
    refreshProviderKeyPresence,
    /** Stops the idle checks of the current scan. */
    cancel: () => keyScanCancel?.(),
    /** Makes the answers of the current scan void. */
    invalidate() {
      keyScanToken += 1;
    },
    /** A key of this provider was saved or cleared: answers of checks begun before are void. */
    keyChanged(providerId: string) {
      keyChanges.set(providerId, changesOf(providerId) + 1);
    },
  };
}
