// The main window's side of the other windows' changes: they are applied to
// its state, and one arriving before the stored shell state was read first
// brings the stored providers and keys back so that saving it keeps them.
import { mergeProviderPresets, type ProviderConfig } from "../domain/providers";
import * as bridge from "./desktopBridge";
import type { MainModelContext, MainState } from "./mainState";
import type { ShellPersistence } from "./mainShellPersistence";
import { subscribeWindowSync, type RecordListRefs } from "./windowState";

export function createMainWindowSync({ getState, setState }: MainModelContext, persistence: ShellPersistence, lists: RecordListRefs) {
  // A tool window's preferences change (an agent binding) received while the
  // stored shell state is not read: the stored providers and keys are read
  // now and kept, so saving the change does not put the defaults over them.
  // Unreadable, nothing is saved: the stored state stays as it is.
  let adoptingStoredShell = false;
  async function adoptStoredShellForChange(): Promise<void> {
    if (adoptingStoredShell) return;
    adoptingStoredShell = true;
    try {
      const stored = await bridge.loadToolWindowBootstrapState();
      if (persistence.storedStateRead()) return;
      persistence.markStoredStateRead();
      setState({
        providers: mergeProviderPresets(stored.providers as ProviderConfig[]),
        keyPresence: { ...stored.keyPresence, ...getState().keyPresence },
      });
    } catch {
      // Still unreadable: the start-up notice says so and offers a retry.
    } finally {
      adoptingStoredShell = false;
    }
  }

  function applyOtherWindowChange(patch: Partial<MainState>) {
    setState(patch);
    if (patch.preferences && !persistence.storedStateRead()) void adoptStoredShellForChange();
  }

  return {
    /** Applies the other windows' sync events from now on; returns the unsubscribe. */
    subscribe: () => subscribeWindowSync(applyOtherWindowChange, lists),
  };
}
