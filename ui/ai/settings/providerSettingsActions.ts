// The three slow card actions of the model-and-API panel: read the model list,
// test the text connection, save the key. Each returns what the card shows
// (its notice), the records to log and, when the provider changed, the
// provider to hand back; none of them throws.
import { errorTextForSeller } from "../../shell/errors";
import type { LogRecord } from "../../shell/logs";
import { listProviderModels, testTextModelConnection } from "../aiProvider";
import { recommendModels } from "../../domain/modelKinds";
import type { ProviderConfig } from "../../domain/providers";
import { makeProviderFailureLog, makeProviderPanelLog, makeProviderSettingsLog, providerSettingsScope } from "./providerSettingsLogs";
import { catalogueOf, providerAfterConnectionTest, providerAfterModelRead } from "./providerSettingsModel";

export interface CardActionResult {
  notice: string;
  logs: LogRecord[];
  /** Builds the changed provider from the newest copy of it (edits may have landed meanwhile). */
  change?: (latest: ProviderConfig) => ProviderConfig | undefined;
}

export interface CardActionDeps {
  listModels?: typeof listProviderModels;
  testConnection?: typeof testTextModelConnection;
  now?: () => number;
  /** The cause when the stored key could not be read. */
  keyProblem?: string;
}

const clock = () => performance.now();

/**
 * Without a usable key nothing is sent: the card says so and a warning is
 * logged. A key that is stored but cannot be read is named as such, with its
 * cause, never as a key that was never saved.
 */
function blockedWithoutKey(
  provider: ProviderConfig,
  keyProblem: string | undefined,
  what: { action: string; event: string; blocked: string; source: string },
): CardActionResult {
  const metadata = { provider: provider.name, baseURL: provider.baseURL };
  const fields =
    keyProblem === undefined
      ? { event: `${what.event}.no_key`, message: `${what.blocked}：当前 Provider 未保存 API Key`, metadata }
      : { event: `${what.event}.key_unreadable`, message: `${what.blocked}：已保存的 API Key 无法读取`, metadata: { ...metadata, cause: keyProblem } };
  return {
    notice:
      keyProblem === undefined
        ? `请先保存 API Key，再${what.action}。`
        : `已保存的 API Key 无法读取，请重新保存 API Key 后再${what.action}。`,
    logs: [makeProviderPanelLog(provider, { level: "warning", recoverable: true, source: what.source, ...fields })],
  };
}

export async function readModels(provider: ProviderConfig, keyReady: boolean, deps: CardActionDeps = {}): Promise<CardActionResult> {
  const meta = { provider: provider.name, baseURL: provider.baseURL };
  if (!keyReady) {
    return blockedWithoutKey(provider, deps.keyProblem, {
      action: "读取模型列表",
      event: "provider.models",
      blocked: "读取模型被阻止",
      source: "ProviderSettings.readModels",
    });
  }
  const now = deps.now ?? clock;
  const logs: LogRecord[] = [
    makeProviderSettingsLog({
      provider,
      event: "provider.models.read_started",
      message: "开始读取 Provider 模型列表",
      metadata: { modelCountBefore: catalogueOf(provider).length, enabledModelCountBefore: provider.models.length },
    }),
  ];
  const started = now();
  try {
    const models = await (deps.listModels ?? listProviderModels)(provider);
    const durationMs = Math.round(now() - started);
    if (models.length === 0) {
      logs.push(
        makeProviderPanelLog(provider, {
          level: "warning",
          event: "provider.models.empty",
          message: "模型列表读取成功，但供应商没有返回可用模型",
          durationMs,
          recoverable: true,
          metadata: meta,
        }),
      );
      return { notice: "供应商没有返回可用模型。", logs };
    }
    const preview = providerAfterModelRead(provider, models);
    logs.push(
      makeProviderPanelLog(provider, {
        level: "info",
        event: "provider.models.loaded",
        message: "模型列表读取成功",
        durationMs,
        metadata: { ...meta, modelCount: models.length, enabledCount: recommendModels(models).length },
      }),
    );
    return {
      notice: `已读取 ${models.length} 个模型，当前默认模型已保留，并启用 ${preview.models.length} 个常用模型。`,
      logs,
      change: (latest) => providerAfterModelRead(latest, models),
    };
  } catch (error) {
    logs.push(
      makeProviderFailureLog({
        error,
        scope: providerSettingsScope,
        event: "provider.models.failed",
        message: "模型列表读取失败",
        source: "ProviderSettings.readModels",
        providerId: provider.id,
        durationMs: Math.round(now() - started),
        metadata: { provider: provider.name, providerId: provider.id, baseURL: provider.baseURL },
      }),
    );
    return { notice: errorTextForSeller(error, "模型列表读取失败"), logs };
  }
}

export async function testConnection(provider: ProviderConfig, keyReady: boolean, deps: CardActionDeps = {}): Promise<CardActionResult> {
  const meta = { provider: provider.name, baseURL: provider.baseURL };
  if (!keyReady) {
    return blockedWithoutKey(provider, deps.keyProblem, {
      action: "测试 API",
      event: "provider.text_model_test",
      blocked: "测试 API 被阻止",
      source: "ProviderSettings.testTextConnection",
    });
  }
  const now = deps.now ?? clock;
  const logs: LogRecord[] = [
    makeProviderSettingsLog({
      provider,
      event: "provider.text_model_test.started",
      message: "开始测试文字模型连接",
      metadata: { model: provider.llmModel || "auto" },
    }),
  ];
  const started = now();
  try {
    const result = await (deps.testConnection ?? testTextModelConnection)(provider);
    logs.push(
      makeProviderPanelLog(provider, {
        level: "info",
        event: "provider.text_model_test.success",
        message: "文字模型连接测试成功",
        durationMs: result.durationMs,
        metadata: { ...meta, model: result.model },
      }),
    );
    return {
      notice: `文字模型连接成功：${result.model} · ${result.durationMs}ms · ${result.content.slice(0, 48)}`,
      logs,
      change: (latest) => providerAfterConnectionTest(latest, result.model),
    };
  } catch (error) {
    logs.push(
      makeProviderFailureLog({
        error,
        scope: providerSettingsScope,
        event: "provider.text_model_test.failed",
        message: "文字模型连接测试失败",
        source: "ProviderSettings.testTextConnection",
        providerId: provider.id,
        durationMs: Math.round(now() - started),
        metadata: { provider: provider.name, providerId: provider.id, baseURL: provider.baseURL, model: provider.llmModel ?? "" },
      }),
    );
    return { notice: errorTextForSeller(error, "文字模型连接测试失败"), logs };
  }
}

export interface KeySaveResult {
  notice: string;
  logs: LogRecord[];
  /** Only after a confirmed save is the input emptied. */
  clearInput: boolean;
}

const keySaveFailedNotice = "API Key 保存失败，请查看系统日志。";

/**
 * Trims the typed key and hands it to the shell. The key goes nowhere else:
 * the records carry only the key's reference.
 */
export async function saveKey(
  provider: ProviderConfig,
  typed: string,
  hadSavedKey: boolean,
  onSaveKey: (provider: ProviderConfig, key: string) => Promise<boolean>,
  flush: (logs: LogRecord[]) => void = () => {},
): Promise<KeySaveResult> {
  const key = typed.trim();
  if (key === "") {
    return {
      notice: "请先输入 API Key，再点击保存。",
      logs: [
        makeProviderSettingsLog({
          provider,
          level: "warning",
          event: "provider_key.save_blocked",
          message: "API Key 保存被阻止：输入为空",
        }),
      ],
      clearInput: false,
    };
  }
  // Logged before the save so the shell's own record follows it.
  flush([
    makeProviderSettingsLog({
      provider,
      event: "provider_key.save_started",
      message: "开始保存 Provider API Key",
      metadata: { apiKeyRef: provider.apiKeyRef, hadSavedKey },
    }),
  ]);
  try {
    const saved = await onSaveKey(provider, key);
    const metadata = { apiKeyRef: provider.apiKeyRef, saved };
    if (saved) {
      return {
        notice: "API Key 已保存到本机安全存储。",
        logs: [makeProviderSettingsLog({ provider, event: "provider_key.save_confirmed", message: "API Key 保存状态已确认", metadata })],
        clearInput: true,
      };
    }
    return {
      notice: keySaveFailedNotice,
      logs: [makeProviderSettingsLog({ provider, level: "error", event: "provider_key.save_failed", message: "API Key 保存失败", metadata })],
      clearInput: false,
    };
  } catch (error) {
    return {
      notice: errorTextForSeller(error, keySaveFailedNotice),
      logs: [
        makeProviderFailureLog({
          error,
          scope: providerSettingsScope,
          event: "provider_key.save_failed",
          message: "API Key 保存失败",
          source: "ProviderSettings.handleSaveKey",
          providerId: provider.id,
          metadata: { provider: provider.name, providerId: provider.id, baseURL: provider.baseURL, apiKeyRef: provider.apiKeyRef },
        }),
      ],
      clearInput: false,
    };
  }
}
