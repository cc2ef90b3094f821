import { vi } from "vitest";
import { getImageModelCapability, getImageModelMaxN, getReferenceImageLimits, supportsImageBatchN } from "./imageCapabilities";
import {
  buildEvolinkImageRequestBody,
  buildImagePrompt,
  buildStandardImageRequestBody,
  createSuiteRunId,
  generatedImageBaseName,
} from "./imageGenerationKit";
import { imageRequest } from "./testing/imageKitFixtures";

describe("image model capabilities", () => {
  it.each([
    ["evolink", "GPT-IMAGE-2", "evolink:gpt-image-2", 10, true],
    ["apimart-mirror", "gpt-image-2", "apimart-mirror:gpt-image-2", 10, true],
    ["apimart", "Gemini-3.1-Flash-Image-Preview", "apimart:gemini-3.1-flash-image-preview", 4, true],
    ["evolink", "gemini-3.1-flash-image-preview", "evolink:gemini-3.1-flash-image-preview", 1, false],
    ["evolink", "my-nanobanana-pro", "evolink:gemini-3.1-flash-image-preview", 1, false],
    // The alias pattern needs the word without a hyphen.
    ["evolink", "nano-banana", "evolink:openai-compatible-image", 1, true],
    ["openai", "gpt-image-2", "openai:openai-compatible-image", 1, true],
    // A model that only contains the exact name is not that model.
    ["apimart", "gpt-image-2-mini", "apimart:openai-compatible-image", 1, true],
  ])("%s %s → %s", (providerId, model, id, maxN, batchN) => {
    const row = getImageModelCapability({ id: providerId }, model);
    expect(row.id).toBe(id);
    expect(getImageModelMaxN({ id: providerId }, model)).toBe(maxN);
    expect(supportsImageBatchN({ id: providerId }, model)).toBe(batchN);
  });

  it("gives the fallback row's reference limits and body to unknown models", () => {
    expect(getReferenceImageLimits({ id: "openai" }, "gpt-image-2")).toEqual({ maxImages: 8, maxImageSizeMb: 20 });
    expect(getReferenceImageLimits({ id: "apimart" }, "gpt-image-2")).toEqual({ maxImages: 16, maxImageSizeMb: 50 });
    expect(getImageModelCapability({ id: "evolink" }, "nanobanana").buildRequestBody).toBe("evolink");
    expect(getImageModelCapability({ id: "openai" }, "x").buildRequestBody).toBe("standard");
  });
});

describe("image request bodies", () => {
  it("standard body: keys in order, auto size, upper-case resolution, n, references only when given", () => {
    const body = buildStandardImageRequestBody(imageRequest({ size: "", resolution: "4k", count: 3 }), ["https://x/1.png"]);
    expect(Object.keys(body)).toEqual(["model", "prompt", "image_urls", "size", "resolution", "n"]);
    expect(body).toMatchObject({ model: "gpt-image-2", image_urls: ["https://x/1.png"], size: "auto", resolution: "4K", n: 3 });
    const bare = buildStandardImageRequestBody(imageRequest({ size: "1:2" }), []);
    expect(Object.keys(bare)).toEqual(["model", "prompt", "size", "resolution", "n"]);
    expect(bare.size).toBe("1:2");
  });

  it.each([
    ["1:2", "2:3"],
    ["2:1", "3:2"],
    ["1:3", "1:4"],
    ["3:1", "4:1"],
    ["3:4", "3:4"],
    ["", "auto"],
  ])("EvoLink body maps size %j to %j, sends quality and no n", (size, sent) => {
    const body = buildEvolinkImageRequestBody(imageRequest({ size, resolution: "1k", count: 2 }), []);
    expect(Object.keys(body)).toEqual(["model", "prompt", "size", "quality"]);
    expect(body.size).toBe(sent);
    expect(body.quality).toBe("1K");
  });
});

describe("buildImagePrompt", () => {
  it("writes the fixed lines and leaves out empty optional ones", () => {
    const lines = buildImagePrompt(imageRequest({ outputType: "sku", brandName: " ", sellingPoints: "保温 12 小时" })).split("\n");
    expect(lines).toEqual([
      "任务：生成 SKU 展示图，突出规格、颜色或组合差异，保持同一商品系列视觉一致。",
      "商品名称：保温杯",
      "核心卖点：保温 12 小时",
      "目标平台：淘宝",
      "平台规范：主体清晰；白底",
      "平台风格提示：简约",
      "目标语言：简体中文",
      "一致性要求：同一颜色",
      "严格参考上传图片中的商品主体，保持颜色、材质、结构、包装关键信息一致。",
      "避免夸大功效、绝对化承诺、侵权品牌词和不合规宣传。",
    ]);
  });

  it.each<[string | string[] | undefined, string | undefined]>([
    [[" 保温 12 小时", "", "316 不锈钢 "], "核心卖点：保温 12 小时；316 不锈钢"],
    [["  "], undefined],
    [[], undefined],
    [undefined, undefined],
  ])("writes the selling points %j as %s", (sellingPoints, line) => {
    const lines = buildImagePrompt(imageRequest({ sellingPoints })).split("\n");
    expect(lines.find((l) => l.startsWith("核心卖点："))).toBe(line);
    expect(lines[2]).toBe(line ?? "目标平台：淘宝");
  });

  it("prefers a compiled prompt unit, then compact prompt JSON", () => {
    const unit = { id: "u1", prompt: "单元提示词" };
    expect(buildImagePrompt(imageRequest({ promptUnit: unit, promptJson: { a: 1 } }))).toBe("单元提示词");
    expect(buildImagePrompt(imageRequest({ promptJson: { scene: "厨房", n: [1, 2] } }))).toBe('{"scene":"厨房","n":[1,2]}');
  });
});

describe("generated names", () => {
  it.each([
    [{ productName: "保温杯", outputType: "main", index: 0 }, "保温杯-商品主图-01"],
    [{ productName: "", outputType: "detail", index: 11 }, "未命名商品-详情页场景图-12"],
    [{ productName: "  a/b\\c:d*e?f\"g<h>i|j  k ", outputType: "sku", index: 2 }, "a-b-c-d-e-f-g-h-i-j-k-SKU-图-03"],
    [{ productName: "--x -- y--", outputType: "whiteBackground", index: 99 }, "x-y-白底图-100"],
    [{ productName: "///", outputType: "main", index: 0 }, "asset-商品主图-01"],
  ])("%j → %s", (options, expected) => {
    expect(generatedImageBaseName(options)).toBe(expected);
  });

  it("makes suite run ids from the ISO time and a run id", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-04T05:06:07.089Z"));
    try {
      const id = createSuiteRunId();
      expect(id).toMatch(/^suite_2026-03-04T05-06-07-089Z_run_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(createSuiteRunId()).not.toBe(id);
    } finally {
      vi.useRealTimers();
    }
  });
});
