// The tools' common service layer: which provider and model a tool uses for a
// role and in which order the others are tried, each tool's unfinished form
// in browser storage, and the log records every tool writes.
import { classifyProviderFailure, normalizeError, type ProviderFailureClass } from "../shell/errors";
import type { KeyPresence } from "../shell/hostTypes";
import { makeLog, type LogRecord } from "../shell/logs";
import type { AppPreferences } from "../shell/preferences";
import type { ToolRuntimeContext } from "../shell/toolContext";
import type { ProviderCapability, ProviderConfig } from "../domain/providers";

export type ProviderRouteKind = "llm" | "vision" | "image" | "video";

export interface ProviderRoute {
  provider: ProviderConfig;
  model: string;
  kind: ProviderRouteKind;
  usedFallback: boolean;
  reason?: string;
}

/** What routing reads of a tool runtime context. */
export interface ProviderRouteContext {
  providers?: ProviderConfig[];
  provider?: ProviderConfig;
  preferences?: Partial<Pick<AppPreferences, "defaultProviderId" | "fallbackProviderId">>;
  providerKeyPresence?: KeyPresence;
  providerKeyReady?: boolean;
  resolveProviderKeyReady?: (providerId: string) => unknown;
  resolveProviderKeyProblem?: (providerId: string) => string | undefined;
  platform?: { id: string };
  log?: ToolRuntimeContext["log"];
}

const roleCapability: Record<ProviderRouteKind, ProviderCapability> = {
  llm: "chat",
  vision: "chat",
  image: "image",
  video: "video",
};

// Each role has its own word list on purpose; they are not meant to agree.
const llmMediaWords = ["image", "dall", "flux", "sora", "veo", "video", "kling", "runway"];
const visionWords = ["vision", "gpt-4o", "gpt-5", "glm", "qwen-vl", "gemini"];
const imageWords = ["image", "dall", "flux", "midjourney", "jimeng", "kolors"];
const videoWords = ["sora", "veo", "video", "kling", "runway", "hailuo"];

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function enabledModels(provider: ProviderConfig): string[] {
  return Array.isArray(provider.models) ? provider.models.map(text).filter((m) => m !== "") : [];
}

function hasAny(model: string, words: readonly string[]): boolean {
  const lower = model.toLowerCase();
  return words.some((w) => lower.includes(w));
}

export function modelForRole(provider: ProviderConfig, kind: ProviderRouteKind): string | undefined {
  const pool = enabledModels(provider);
  const first = (test: (m: string) => boolean) => pool.find(test);
  const withoutMedia = (m: string) => !hasAny(m, llmMediaWords);
  const chosen = (...options: Array<string | undefined>) => options.find((o) => o !== undefined && o !== "");
  switch (kind) {
    case "llm":
      return chosen(text(provider.llmModel), first(withoutMedia), pool[0]);
    case "vision":
      return chosen(
        text(provider.visionModel),
        text(provider.llmModel),
        first((m) => hasAny(m, visionWords)),
        first(withoutMedia),
      );
    case "image":
      return chosen(text(provider.imageModel), first((m) => hasAny(m, imageWords)));
    case "video":
      return chosen(text(provider.videoModel), first((m) => hasAny(m, videoWords)));
    default:
      return undefined;
  }
}

function routingOrder(context: ProviderRouteContext): ProviderConfig[] {
  const providers = Array.isArray(context.providers) ? context.providers.filter((p) => p && typeof p === "object") : [];
  const candidates = providers.length > 0 ? providers : context.provider ? [context.provider] : [];
  const ownId = context.provider?.id;
  const prefs = context.preferences ?? {};
  const defaultId = prefs.defaultProviderId === undefined || prefs.defaultProviderId === null ? ownId : prefs.defaultProviderId;
  const order: ProviderConfig[] = [];
  const taken = new Set<string>();
  for (const id of [defaultId, ownId, prefs.fallbackProviderId]) {
    if (typeof id !== "string" || id === "" || taken.has(id)) continue;
    const found = candidates.find((p) => p.id === id);
    if (!found) continue;
    taken.add(id);
    order.push(found);
  }
  for (const p of candidates) {
    if (taken.has(p.id)) continue;
    taken.add(p.id);
    order.push(p);
  }
  return order;
}

function keyReady(context: ProviderRouteContext, provider: ProviderConfig): boolean {
  if (typeof context.resolveProviderKeyReady === "function") {
    try {
      const answer = context.resolveProviderKeyReady(provider.id);
      if (typeof answer === "boolean") return answer;
    } catch {
      // A failing resolver counts as no answer.
    }
  }
  const presence = context.providerKeyPresence;
  if (presence && typeof presence[provider.id] === "boolean") return presence[provider.id];
  return provider.id === context.provider?.id && context.providerKeyReady === true;
}

/** Why a provider's stored key cannot be read, when the context knows. */
export function providerKeyProblem(context: ProviderRouteContext, providerId: string): string | undefined {
  try {
    const problem = context.resolveProviderKeyProblem?.(providerId);
    return typeof problem === "string" && problem !== "" ? problem : undefined;
  } catch {
    return undefined;
  }
}

interface RouteWalk {
  routes: ProviderRoute[];
  notes: string[];
}

function walkRoutes(context: ProviderRouteContext, kind: ProviderRouteKind): RouteWalk {
  const routes: ProviderRoute[] = [];
  const notes: string[] = [];
  const capability = roleCapability[kind];
  routingOrder(context).forEach((provider, position) => {
    const capabilities = Array.isArray(provider.capabilities) ? provider.capabilities : [];
    if (!capabilities.includes(capability)) {
      notes.push(`${provider.name}: 缺少 ${capability} 能力`);
      return;
    }
    if (!keyReady(context, provider)) {
      const problem = providerKeyProblem(context, provider.id);
      notes.push(problem ? `${provider.name}: Key 无法读取（${problem}）` : `${provider.name}: API Key 未就绪`);
      return;
    }
    const model = modelForRole(provider, kind);
    if (!model) {
      notes.push(`${provider.name}: 未配置 ${kind} 模型`);
      return;
    }
    const route: ProviderRoute = { provider, model, kind, usedFallback: position > 0 };
    if (position > 0) route.reason = notes.join("；");
    routes.push(route);
  });
  return { routes, notes };
}

export function listProviderRoutes(context: ProviderRouteContext, kind: ProviderRouteKind): ProviderRoute[] {
  return walkRoutes(context, kind).routes;
}

export function firstProviderRoute(context: ProviderRouteContext, kind: ProviderRouteKind): ProviderRoute | undefined {
  return listProviderRoutes(context, kind)[0];
}

// ---------------------------------------------------------------------------
// Fallback

export interface ProviderAttempt {
  route: ProviderRoute;
  attemptIndex: number;
  attemptCount: number;
  previousErrors: ProviderFailureClass[];
}

export interface ProviderFallbackOptions {
  toolId: string;
  toolName: string;
  eventPrefix: string;
  routeFilter?: (route: ProviderRoute) => boolean;
  routeFilterLabel?: string;
  taskId?: string;
  platformId?: string;
  metadata?: Record<string, unknown>;
}

function writeLog(context: ProviderRouteContext, record: LogRecord): void {
  try {
    context.log?.([record]);
  } catch {
    // A failing log must not replace the provider's own error.
  }
}

export async function runWithProviderFallback<T>(
  context: ProviderRouteContext,
  kind: ProviderRouteKind,
  operation: (attempt: ProviderAttempt) => Promise<T> | T,
  options: ProviderFallbackOptions,
): Promise<T> {
  const all = listProviderRoutes(context, kind);
  const routes = options.routeFilter ? all.filter((route) => options.routeFilter?.(route)) : all;
  if (routes.length === 0) {
    const label = text(options.routeFilterLabel);
    const requirement = label ? `；当前工具要求：${label}` : "";
    throw new Error(`没有可用的 ${kind} Provider${requirement}。${walkRoutes(context, kind).notes.join("；")}`);
  }
  const previousErrors: ProviderFailureClass[] = [];
  const attemptCount = routes.length;
  for (let t = 0; t < attemptCount; t += 1) {
    const route = routes[t];
    try {
      return await operation({ route, attemptIndex: t, attemptCount, previousErrors: [...previousErrors] });
    } catch (error) {
      const normalized = normalizeError(error, { category: "provider", fallbackMessage: `${route.provider.name} 调用失败。` });
      const failure = classifyProviderFailure(error, normalized.statusCode);
      previousErrors.push(failure);
      const moveOn = t < attemptCount - 1 && failure.retryable;
      writeLog(
        context,
        makeLog({
          level: moveOn ? "warning" : "error",
          category: "provider",
          event: `${options.eventPrefix}${moveOn ? ".provider_failover_retry" : ".provider_failed"}`,
          scope: options.toolName,
          message: moveOn ? `${route.provider.name} 调用失败，准备尝试备用 Provider。` : normalized.userMessage,
          detail: normalized.detail,
          statusCode: normalized.statusCode,
          taskId: options.taskId,
          providerId: route.provider.id,
          platformId: options.platformId ?? context.platform?.id,
          source: options.toolId,
          recoverable: moveOn,
          metadata: redactToolMetadata({
            ...(options.metadata ?? {}),
            kind,
            model: route.model,
            providerName: route.provider.name,
            attemptIndex: t + 1,
            attemptCount,
            providerCandidateCount: all.length,
            filteredProviderCandidateCount: attemptCount,
            routeFilterLabel: options.routeFilterLabel,
            retryable: failure.retryable,
            errorCode: normalized.code,
            providerErrorCode: normalized.providerErrorCode,
            providerErrorType: normalized.providerErrorType,
            providerRequestId: normalized.providerRequestId,
          }),
        }),
      );
      if (!moveOn) throw error;
    }
  }
  // Unreachable: the last attempt either returns or throws.
  throw new Error(`没有可用的 ${kind} Provider。`);
}

// ---------------------------------------------------------------------------
// Tool drafts

export interface ToolDraftSpec {
  toolId: string;
  scope?: string;
  version: number;
  legacyKeys?: string[];
}

export interface ToolDraftRead<T> {
  draft: T | null;
  sourceKey?: string;
  migrated: boolean;
}

export function toolDraftKey(spec: ToolDraftSpec): string {
  const scope = (spec.scope || "default").replace(/[^A-Za-z0-9_-]/g, "_");
  return `qavo-tool-draft:${spec.toolId}:${scope}:v${spec.version}`;
}

function draftStorage(): Storage | undefined {
  if (typeof window === "undefined") return undefined;
  try {
    return window.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readDraftAt<T>(storage: Storage, key: string, parse: (value: unknown) => T | null): T | null {
  try {
    const stored = storage.getItem(key);
    if (stored === null) return null;
    const draft = parse(JSON.parse(stored));
    return draft === undefined ? null : draft;
  } catch {
    return null;
  }
}

export function readToolDraft<T>(spec: ToolDraftSpec, parse: (value: unknown) => T | null): ToolDraftRead<T> {
  const storage = draftStorage();
  if (!storage) return { draft: null, migrated: false };
  const current = toolDraftKey(spec);
  const found = readDraftAt(storage, current, parse);
  if (found !== null) return { draft: found, sourceKey: current, migrated: false };
  for (const legacy of spec.legacyKeys ?? []) {
    const old = readDraftAt(storage, legacy, parse);
    if (old === null) continue;
    writeToolDraft(spec, old);
    return { draft: old, sourceKey: legacy, migrated: true };
  }
  return { draft: null, migrated: false };
}

export function writeToolDraft<T>(spec: ToolDraftSpec, draft: T): boolean {
  const storage = draftStorage();
  if (!storage) return false;
  try {
    const json = JSON.stringify(draft);
    if (json === undefined) return false;
    storage.setItem(toolDraftKey(spec), json);
    return true;
  } catch {
    return false;
  }
}

export function clearToolDraft(spec: ToolDraftSpec): boolean {
  const storage = draftStorage();
  if (!storage) return false;
  try {
    storage.removeItem(toolDraftKey(spec));
    for (const legacy of spec.legacyKeys ?? []) storage.removeItem(legacy);
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Tool logs

const sensitiveToolMetadataKey = /api[-_]?key|token|password|authorization|secret|验证码|verification|base64|dataurl/i;
const metadataTextCap = 600;

/** Top level only; makeLog applies its own deeper redaction afterwards. */
export function redactToolMetadata(metadata: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(metadata)) {
    if (sensitiveToolMetadataKey.test(key)) out[key] = "[redacted]";
    else if (typeof value === "string" && value.length > metadataTextCap) out[key] = `${value.slice(0, metadataTextCap)}...[truncated]`;
    else out[key] = value;
  }
  return out;
}

export interface ToolLogInput {
  toolId: string;
  toolName: string;
  event: string;
  message: string;
  level?: LogRecord["level"];
  category?: string;
  detail?: string;
  statusCode?: number;
  taskId?: string;
  providerId?: string;
  platformId?: string;
  source?: string;
  recoverable?: boolean;
  durationMs?: number;
  metadata?: Record<string, unknown>;
  context?: Pick<ProviderRouteContext, "provider" | "platform">;
}

export function makeToolLog(input: ToolLogInput): LogRecord {
  return makeLog({
    level: input.level ?? "info",
    category: input.category ?? "ui",
    event: input.event,
    scope: input.toolName,
    message: input.message,
    detail: input.detail,
    statusCode: input.statusCode,
    taskId: input.taskId,
    providerId: input.providerId ?? input.context?.provider?.id,
    platformId: input.platformId ?? input.context?.platform?.id,
    source: input.source ?? input.toolId,
    recoverable: input.recoverable,
    durationMs: input.durationMs,
    metadata: redactToolMetadata({ toolId: input.toolId, toolName: input.toolName, ...(input.metadata ?? {}) }),
  });
}

export interface ToolBlockedLogInput extends ToolLogInput {
  disabledReason: string;
}

export function makeToolBlockedLog(input: ToolBlockedLogInput): LogRecord {
  return makeToolLog({
    ...input,
    level: "warning",
    category: "ui",
    recoverable: true,
    metadata: { ...(input.metadata ?? {}), disabledReason: input.disabledReason },
  });
}

export interface ProviderErrorLogInput extends ToolLogInput {
  error: unknown;
  fallbackMessage?: string;
}

export function makeProviderErrorLog(input: ProviderErrorLogInput): LogRecord {
  const normalized = normalizeError(input.error, {
    category: "provider",
    statusCode: input.statusCode,
    fallbackMessage: input.fallbackMessage ?? input.message,
  });
  return makeToolLog({
    ...input,
    level: "error",
    category: "provider",
    message: normalized.userMessage,
    detail: normalized.detail,
    statusCode: normalized.statusCode,
    recoverable: normalized.recoverable,
    metadata: {
      ...(input.metadata ?? {}),
      errorCode: normalized.code,
      providerErrorCode: normalized.providerErrorCode,
      providerErrorType: normalized.providerErrorType,
      providerRequestId: normalized.providerRequestId,
      retryable: normalized.retryable,
      statusCode: normalized.statusCode,
    },
  });
}
