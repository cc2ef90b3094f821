import { describe, expect, it } from "vitest";
import { afterKeySaved, createProviderCardStates } from "./providerCardState";

describe("a confirmed key save", () => {
  const saved = "API Key 已保存到本机安全存储。";
  it.each([
    ["the read asked for the key", "请先保存 API Key，再读取模型列表。", "", "", ""],
    ["the test asked for the key", "", "请先保存 API Key，再测试 API。", "", ""],
    ["the host found no key", "", "Provider API Key 未就绪：No matching entry", "", ""],
    ["the stored key could not be read", "已保存的 API Key 无法读取，请重新保存 API Key 后再读取模型列表。", "", "", ""],
    ["other notices stay", "已读取 3 个模型，当前默认模型已保留，并启用 2 个常用模型。", "文字模型测试失败：m1：HTTP 500，down", "已读取 3 个模型，当前默认模型已保留，并启用 2 个常用模型。", "文字模型测试失败：m1：HTTP 500，down"],
  ])("%s", (_name, readNotice, testNotice, readAfter, testAfter) => {
    const states = createProviderCardStates();
    states.patch("p", { readNotice, testNotice, keyNotice: "请先输入 API Key，再点击保存。" });
    states.patch("p", afterKeySaved(states.get("p"), saved));
    expect(states.get("p")).toMatchObject({ readNotice: readAfter, testNotice: testAfter, keyNotice: saved });
  });
});
