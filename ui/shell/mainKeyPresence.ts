// Whether each provider has a stored key: the selected one is checked soon,
// the others in idle time; a newer scan makes an older one's answers void.
import * as bridge from "./desktopBridge";
import type { KeyPresence } from "./hostTypes";
import { scheduleIdleCheck, runWhenIdle } from "./idle";
import { makeErrorLog, makeSlowOperationLog } from "./logs";
import { selectedProviderOf, type MainModelContext } from "./mainState";
import { emitRuntimeSync } from "./runtimeSync";

/** Keeps a new key-presence map and tells the other windows. */
export function publishKeyPresence({ setState }: Pick<MainModelContext, "setState">, map: KeyPresence): void {
  setState({ keyPresence: map });
  void emitRuntimeSync("runtime-key-presence-updated", map);
}

export function createKeyPresenceScan(context: MainModelContext) {
  const { getState, addLogs } = context;
  let keyScanCancel: (() => void) | null = null;
  let keyScanToken = 0;

  function refreshProviderKeyPresence() {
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
    const source = "MainApp.providerKeyPresence";
    if (!(selected.id in getState().keyPresence)) {
      cancels.push(
        scheduleIdleCheck(
          () => {
            const start = Date.now();
            bridge.hasProviderKey(selected).then(
              (ready) => {
                if (!alive()) return;
                if (getState().keyPresence[selected.id] !== ready) {
                  publishKeyPresence(context, { ...getState().keyPresence, [selected.id]: ready });
                }
                addLogs([
                  makeSlowOperationLog({
                    category: "provider",
                    scope: "模型与 API",
                    event: "provider.active_key_check_slow",
                    message: "当前 Provider Key 状态检测耗时偏高",
                    durationMs: Date.now() - start,
                    source,
                    metadata: { providerId: selected.id, providerCount: getState().providers.length, ready },
                  }),
                ]);
              },
              (error: unknown) => {
                if (!alive()) return;
                addLogs([
                  makeErrorLog({
                    error,
                    category: "provider",
                    scope: "模型与 API",
                    event: "provider.active_key_check_failed",
                    message: "当前 Provider Key 状态检测失败",
                    source,
                    metadata: { providerId: selected.id },
                  }),
                ]);
              },
            );
          },
          80,
          1200,
        ),
      );
    }
    const others = getState().providers.filter((p) => p.id !== selected.id && !(p.id in getState().keyPresence));
    if (others.length === 0) return;
    cancels.push(
      runWhenIdle(
        () => {
          void (async () => {
            const start = Date.now();
            const found: KeyPresence = {};
            try {
              for (const p of others) {
                found[p.id] = await bridge.hasProviderKey(p);
                if (!alive()) return;
              }
            } catch (error) {
              if (!alive()) return;
              addLogs([
                makeErrorLog({
                  error,
                  category: "provider",
                  scope: "模型与 API",
                  event: "provider.keys_refresh_failed",
                  message: "Provider Key 状态后台刷新失败",
                  source,
                }),
              ]);
              return;
            }
            const changed = Object.entries(found).filter(([id, v]) => getState().keyPresence[id] !== v);
            let map = getState().keyPresence;
            if (changed.length > 0) {
              map = { ...getState().keyPresence, ...Object.fromEntries(changed) };
              publishKeyPresence(context, map);
            }
            addLogs([
              makeSlowOperationLog({
                category: "provider",
                scope: "模型与 API",
                event: "provider.keys_refresh_slow",
                message: "Provider Key 状态后台刷新耗时偏高",
                durationMs: Date.now() - start,
                source,
                metadata: {
                  providerCount: others.length,
                  readyProviderCount: Object.values(map).filter((v) => v === true).length,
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
  };
}
