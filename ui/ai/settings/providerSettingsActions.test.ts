import { describe, expect, it, vi } from "vitest";
import { providerPresets } from "../../domain/providers";
import { readModels, testConnection } from "./providerSettingsActions";

const provider = providerPresets[0];
const cause = "已保存的 API Key 无法读取：本机主密钥已丢失或损坏 | keystore: master key missing";

describe("a card action without a usable key", () => {
  it.each([
    ["read, never saved", readModels, undefined, "请先保存 API Key，再读取模型列表。", "provider.models.no_key"],
    ["read, unreadable", readModels, cause, "已保存的 API Key 无法读取，请重新保存 API Key 后再读取模型列表。", "provider.models.key_unreadable"],
    ["test, never saved", testConnection, undefined, "请先保存 API Key，再测试 API。", "provider.text_model_test.no_key"],
    ["test, unreadable", testConnection, cause, "已保存的 API Key 无法读取，请重新保存 API Key 后再测试 API。", "provider.text_model_test.key_unreadable"],
  ] as const)("%s: says which, logs it and sends nothing", async (_name, action, keyProblem, notice, event) => {
    const listModels = vi.fn();
    const connectionTest = vi.fn();
    const result = await action(provider, false, { listModels, testConnection: connectionTest, keyProblem });
    expect(result.notice).toBe(notice);
    expect(result.logs).toHaveLength(1);
    expect(result.logs[0]).toMatchObject({ level: "warning", event });
    expect(result.logs[0].metadata?.cause).toBe(keyProblem);
    expect(listModels).not.toHaveBeenCalled();
    expect(connectionTest).not.toHaveBeenCalled();
  });
});
