// The workspace folder this window is bound to; commands that read or write
// workspace files carry it.
import { defaultWorkspaceSentinel } from "./preferences";

let activeWorkspaceDir = "";

export function customWorkspaceDir(value: unknown): string {
  if (typeof value !== "string") return "";
  const trimmed = value.trim();
  return trimmed === "" || trimmed === defaultWorkspaceSentinel ? "" : trimmed;
}

export function setActiveWorkspaceDir(value: unknown): void {
  activeWorkspaceDir = customWorkspaceDir(value);
}

export function getActiveWorkspaceDir(): string {
  return activeWorkspaceDir;
}

export function isDefaultWorkspaceDir(value: unknown): boolean {
  return customWorkspaceDir(value) === "";
}

export function boundWorkspaceArgs(folder?: string): Record<string, unknown> | undefined {
  const dir = folder !== undefined ? customWorkspaceDir(folder) : activeWorkspaceDir;
  return dir ? { workspaceDir: dir } : undefined;
}

export function withActiveWorkspace(args: Record<string, unknown>): Record<string, unknown> {
  return activeWorkspaceDir ? { ...args, workspaceDir: activeWorkspaceDir } : args;
}
