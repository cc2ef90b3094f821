// The one object a tool gets from the shell: its platform, provider,
// preferences and records, and the record-store operations, so that every
// tool creates tasks, assets, runs and logs the same way.
import { AlertTriangle } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import type { ProviderConfig } from "../domain/providers";
import type { PlatformProfile } from "../domain/platforms";
import type { AppStorageInfo, KeyPresence, KeyProblems, RuntimeQueryOptions } from "./hostTypes";
import { providerKeyState } from "./keyState";
import { makeLog, type LogRecord } from "./logs";
import type { AppPreferences } from "./preferences";
import type { AssetRecord, RoiHistoryRecord, TaskRecord, ToolRunRecord } from "./records";
import type { WriteOutcome } from "./recordWriter";
import type { EnqueueTaskInput, RecordRef } from "./runtimeStore";
import type { ToolDefinition } from "./toolRegistry";

export type RecordPageOptions = Pick<RuntimeQueryOptions, "limit" | "offset" | "createdAfter">;

export interface ToolSandboxInfo {
  instanceId: string;
  toolId: string;
  toolName: string;
}

export interface ToolRuntimeContext {
  platform: PlatformProfile;
  setPlatformId(platformId: string): void;
  provider: ProviderConfig;
  providers: ProviderConfig[];
  providerKeyPresence: KeyPresence;
  selectedProviderId: string;
  storageInfo?: AppStorageInfo;
  preferences: AppPreferences;
  assets: AssetRecord[];
  loadGalleryAssets(options?: RecordPageOptions): Promise<AssetRecord[]>;
  setToolAgentBinding(toolId: string, agentId: string): void;
  log(entries: Array<Partial<LogRecord>>): void;
  enqueueTask(input: EnqueueTaskInput): TaskRecord;
  loadTaskRecords(options?: RecordPageOptions): Promise<TaskRecord[]>;
  updateTask(id: string, patch: Partial<TaskRecord>): void;
  recordAsset(asset: AssetRecord): AssetRecord;
  recordExportedAsset(asset: AssetRecord, task: TaskRecord): void;
  saveToolRun(run: ToolRunRecord): void;
  updateToolRun(id: string, patch: Partial<ToolRunRecord>): void;
  roiHistory: RoiHistoryRecord[];
  /** Resolves once the write answered: saved, held until the storage is usable, or failed. */
  saveRoiHistory(record: RoiHistoryRecord): Promise<WriteOutcome>;
  updateRoiHistory(id: string, patch: Partial<RoiHistoryRecord>): void;
  deleteRoiHistory(id: string): void;
  /** How the window's latest writes of these records answered, together (failed, else held, else saved). */
  recordsWritten(records: readonly RecordRef[]): Promise<WriteOutcome>;
  providerKeyReady: boolean;
  resolveProviderKeyReady(providerId: string): boolean;
  /** Why a provider's stored key cannot be read (the host's text), when it cannot. */
  resolveProviderKeyProblem?(providerId: string): string | undefined;
  sandbox: ToolSandboxInfo;
}

/** What the shell hands to a tool's view. */
export interface ToolViewProps {
  context: ToolRuntimeContext;
}

export type ToolRuntimeContextParts = Omit<
  ToolRuntimeContext,
  "providerKeyReady" | "resolveProviderKeyReady" | "resolveProviderKeyProblem" | "sandbox"
> & {
  sandbox?: ToolSandboxInfo;
  providerKeyProblems?: KeyProblems;
};

function presenceOf(map: KeyPresence, providerId: string): boolean {
  return map[providerId] === true;
}

export function createToolRuntimeContext(parts: ToolRuntimeContextParts): ToolRuntimeContext {
  const presence = parts.providerKeyPresence ?? {};
  const { sandbox, providerKeyProblems = {}, ...members } = parts;
  return {
    ...members,
    providerKeyReady: presenceOf(presence, parts.selectedProviderId),
    resolveProviderKeyReady: (providerId: string) => presenceOf(presence, providerId),
    resolveProviderKeyProblem: (providerId: string) => {
      const state = providerKeyState(presence, providerKeyProblems, providerId);
      return state.kind === "unreadable" ? state.cause : undefined;
    },
    sandbox: sandbox ?? { instanceId: "", toolId: "", toolName: "" },
  };
}

/** What a sandbox reads of its window entry and may patch on it. */
export interface SandboxWindowState {
  platformId?: string;
  providerId?: string;
}

export interface SandboxToolContextInput {
  base: ToolRuntimeContext;
  tool: Pick<ToolDefinition, "id" | "name">;
  instanceId: string;
  platforms: readonly PlatformProfile[];
  window?: SandboxWindowState;
  patchWindow(patch: SandboxWindowState): void;
}

export function createSandboxToolContext(input: SandboxToolContextInput): ToolRuntimeContext {
  const { base, tool, instanceId, platforms, window: win, patchWindow } = input;
  const platformId = win?.platformId || base.platform.id;
  const providerId = win?.providerId || base.provider.id;
  const platform = platforms.find((p) => p.id === platformId) ?? base.platform;
  const provider = base.providers.find((p) => p.id === providerId) ?? base.provider;
  return {
    ...base,
    platform,
    provider,
    providerKeyReady: base.resolveProviderKeyReady(provider.id),
    setPlatformId: (id: string) => patchWindow({ platformId: id }),
    enqueueTask: (task: EnqueueTaskInput) =>
      base.enqueueTask({
        ...task,
        platformId: task.platformId || platform.id,
        providerId: task.providerId || provider.id,
      }),
    sandbox: { instanceId, toolId: tool.id, toolName: tool.name },
  };
}

// ---------------------------------------------------------------------------
// Error boundary around one rendered tool

interface SandboxBoundaryProps {
  context: ToolRuntimeContext;
  children: ReactNode;
}

interface SandboxBoundaryState {
  error: Error | null;
  attempt: number;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(typeof value === "string" ? value : String(value));
}

export class ToolSandboxBoundary extends Component<SandboxBoundaryProps, SandboxBoundaryState> {
  override state: SandboxBoundaryState = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<SandboxBoundaryState> {
    return { error: asError(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const err = asError(error);
    const { context } = this.props;
    try {
      context.log([
        makeLog({
          level: "error",
          category: "ui",
          scope: context.sandbox.toolName,
          event: "tool.sandbox.crashed",
          message: "工具沙盒渲染失败",
          detail: err.message,
          source: "ToolSandboxBoundary",
          stack: info.componentStack || err.stack || undefined,
          recoverable: true,
          metadata: { toolId: context.sandbox.toolId, instanceId: context.sandbox.instanceId },
        }),
      ]);
    } catch {
      // Logging must never take the isolation panel down with it.
    }
  }

  private readonly reload = () => {
    // A new key remounts the tool, so it starts from a clean state.
    this.setState((s) => ({ error: null, attempt: s.attempt + 1 }));
  };

  override render(): ReactNode {
    const { error, attempt } = this.state;
    if (error) {
      return (
        <div className="panel tool-sandbox-error" role="alert">
          <AlertTriangle size={20} aria-hidden="true" />
          <div>
            <p>当前工具窗口出现错误，已隔离到本窗口。</p>
            <p className="tool-sandbox-error-detail">{error.message}</p>
          </div>
          <button type="button" className="secondary-action" onClick={this.reload}>
            重新加载工具
          </button>
        </div>
      );
    }
    return <SandboxAttempt key={attempt}>{this.props.children}</SandboxAttempt>;
  }
}

function SandboxAttempt({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
