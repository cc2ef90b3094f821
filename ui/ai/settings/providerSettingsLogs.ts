// Log records of the model-and-API panel. They name a provider's key only by
// its reference; the key text never enters a record.
import { normalizeError } from "../../shell/errors";
import { makeLog, type LogLevel, type LogRecord } from "../../shell/logs";
import type { ProviderConfig } from "../../domain/providers";

export const providerSettingsScope = "模型与 API";

export interface ProviderSettingsLogInput {
  provider: ProviderConfig;
  level?: LogLevel;
  event: string;
  message: string;
  metadata?: Record<string, unknown>;
}

export function makeProviderSettingsLog(input: ProviderSettingsLogInput): LogRecord {
  const level = input.level ?? "info";
  const { provider } = input;
  return makeLog({
    level,
    category: "provider",
    scope: providerSettingsScope,
    event: input.event,
    message: input.message,
    providerId: provider.id,
    ...(level === "warning" || level === "error" ? { recoverable: true } : {}),
    metadata: { provider: provider.name, providerId: provider.id, baseURL: provider.baseURL, ...(input.metadata ?? {}) },
  });
}

export interface ProviderFailureLogInput {
  error: unknown;
  scope: string;
  event: string;
  message: string;
  source?: string;
  providerId?: string;
  durationMs?: number;
  metadata?: Record<string, unknown>;
}

export function makeProviderFailureLog(input: ProviderFailureLogInput): LogRecord {
  const normalized = normalizeError(input.error, { category: "provider", fallbackMessage: input.message });
  return makeLog({
    level: "error",
    category: "provider",
    scope: input.scope,
    event: input.event,
    message: normalized.userMessage,
    detail: normalized.detail,
    statusCode: normalized.statusCode,
    providerId: input.providerId,
    durationMs: input.durationMs,
    source: input.source,
    recoverable: normalized.recoverable,
    metadata: {
      ...(input.metadata ?? {}),
      errorCode: normalized.code,
      providerErrorCode: normalized.providerErrorCode,
      providerErrorType: normalized.providerErrorType,
      providerRequestId: normalized.providerRequestId,
      retryable: normalized.retryable,
      recoverable: normalized.recoverable,
      statusCode: normalized.statusCode,
    },
  });
}

/** A record of the panel built with makeLog: category "provider", the panel's scope, the provider's id. */
export function makeProviderPanelLog(provider: ProviderConfig, fields: Partial<LogRecord>): LogRecord {
  return makeLog({ category: "provider", scope: providerSettingsScope, providerId: provider.id, ...fields });
}
