// Host detection and the one invoke every bridge module goes through: host
// failures arrive as Error, desktop-only commands fail plainly in a browser.
import { errorMessageOf } from "./errors";
import { getDesktopHost } from "./hostInterface";

/** Checked on every call: the host object may appear after the module loaded. */
export function isDesktopRuntime(): boolean {
  return getDesktopHost() !== undefined;
}

function asHostError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  const text = typeof reason === "string" ? reason : errorMessageOf(reason);
  return new Error(text);
}

export type HostFailureListener = (command: string, error: Error) => void;
const failureListeners = new Set<HostFailureListener>();

/**
 * Every failed host command, whoever called it and whether or not the caller
 * swallows the error: a window learns from any answer that the storage was
 * refused. Returns the unsubscribe.
 */
export function onHostFailure(listener: HostFailureListener): () => void {
  failureListeners.add(listener);
  return () => void failureListeners.delete(listener);
}

export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const host = getDesktopHost();
  if (!host) throw new Error(`${command} 仅在桌面端可用。`);
  try {
    return (await (args === undefined ? host.invoke(command) : host.invoke(command, args))) as T;
  } catch (reason) {
    const error = asHostError(reason);
    for (const listener of [...failureListeners]) {
      try {
        listener(command, error);
      } catch {
        // A listener's fault must not change the caller's answer.
      }
    }
    throw error;
  }
}

export async function quietInvoke<T>(command: string, args?: Record<string, unknown>): Promise<T | undefined> {
  if (!isDesktopRuntime()) return undefined;
  try {
    return await invoke<T>(command, args);
  } catch {
    return undefined;
  }
}

export async function desktopOnlyInvoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopRuntime()) throw new Error(`${command} 仅在桌面端可用，当前运行环境无法调用。`);
  return invoke<T>(command, args);
}

// Replies and stored state are checked for shape before use.
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
