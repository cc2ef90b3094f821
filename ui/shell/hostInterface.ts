import type { QavoHost } from "./hostTypes";

// The host's script interface, installed by the desktop host before any page
// script runs. Kept in a module of its own so it ships as its own bundle.
export function getDesktopHost(): QavoHost | undefined {
  if (typeof window === "undefined") return undefined;
  const host = (window as Window).__QAVO_HOST__;
  return host && typeof host.invoke === "function" ? host : undefined;
}
