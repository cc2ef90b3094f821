// @vitest-environment node
// The batch runner against the loopback fake provider, through the fake host.
import { describe, expect, it, vi } from "vitest";
import {
  runImageGenerationBatch,
  type ImageBatchFailure,
  type ImageBatchParams,
  type ImageBatchSubmitted,
  type ImageSlot,
  type ImageSlotFailure,
} from "./imageBatch";
import { buildImagePrompt, type ImageGenerationRequest } from "./imageGenerationKit";
import { requestJson as bodyOf, useFakeProviderSuite } from "./testing/fakeProviderSuite";
import { imageRequest } from "./testing/imageKitFixtures";

const suite = useFakeProviderSuite();

const fast = { intervalMs: 5, maxDurationMs: 60_000 };

const created = async () => (await suite.server.requests()).filter((r) => r.path === "/v1/images/generations").map(bodyOf);

const slots = (n: number): ImageSlot[] =>
  Array.from({ length: n }, (_, i) => ({ id: `slot-${i + 1}`, outputType: i % 2 ? "detail" : "main", size: i % 2 ? "1:1" : "3:4" }));

interface Recorded {
  submitted: ImageBatchSubmitted<ImageSlot>[];
  slotFailures: ImageSlotFailure<ImageSlot>[];
  batchFailures: ImageBatchFailure<ImageSlot>[];
  counts: number[];
}

function batchParams(
  providerId: string,
  model: string,
  count: number,
  extra: Partial<ImageBatchParams<ImageSlot>> = {},
): { params: ImageBatchParams<ImageSlot>; seen: Recorded } {
  const provider = suite.provider(providerId);
  const seen: Recorded = { submitted: [], slotFailures: [], batchFailures: [], counts: [] };
  const params: ImageBatchParams<ImageSlot> = {
    provider,
    model,
    slots: slots(count),
    imageUrls: ["https://cdn.test/ref-1.png"],
    pollOptions: fast,
    productName: "保温杯",
    platformId: "taobao",
    toolId: "main-image",
    toolName: "电商套图生成",
    localTaskId: "task_local_1",
    buildRequest: ({ batch, count: n }) => {
      seen.counts.push(n);
      return imageRequest({ provider, model, count: n, outputType: "main", size: batch[0].size });
    },
    onBatchSubmitted: (info) => {
      seen.submitted.push(info);
    },
    onSlotFailed: (info) => {
      seen.slotFailures.push(info);
    },
    onBatchFailed: (info) => {
      seen.batchFailures.push(info);
    },
    ...extra,
  };
  return { params, seen };
}

/** Answers the given task's polls with this body from now on. */
const answerTask = (taskId: string, json: unknown, times = 1) => suite.server.script([{ path: `/v1/tasks/${taskId}`, json, times }]);

describe("runImageGenerationBatch: chunks", () => {
  it.each<[string, string, number, number | undefined, number[], Array<number | undefined>]>([
    ["apimart", "gpt-image-2", 7, undefined, [7], [7]],
    ["apimart", "gpt-image-2", 7, 3, [3, 3, 1], [3, 3, 1]],
    ["apimart", "gpt-image-2", 12, 20, [10, 2], [10, 2]],
    ["apimart", "gemini-3.1-flash-image-preview", 5, 0, [4, 1], [4, 1]],
    ["evolink", "gemini-3.1-flash-image-preview", 3, undefined, [1, 1, 1], [undefined, undefined, undefined]],
  ])("%s %s, %i slots, maxBatchCount %s → tasks of %j", async (providerId, model, count, maxBatchCount, counts, sentN) => {
    const { params, seen } = batchParams(providerId, model, count, { maxBatchCount });
    const result = await runImageGenerationBatch(params);
    expect(seen.counts).toEqual(counts);
    const bodies = await created();
    expect(bodies.map((b) => b.n)).toEqual(sentN);
    for (const body of bodies) expect(body.image_urls).toEqual(["https://cdn.test/ref-1.png"]);
    expect(result.providerTaskIds).toHaveLength(counts.length);
    expect(seen.submitted.map((s) => s.providerTaskIds)).toEqual(counts.map((_, i) => result.providerTaskIds.slice(0, i + 1)));
    // Every slot got the picture at its position inside its task, in slot order.
    expect(result.slotResults.map((r) => r.slot.id)).toEqual(params.slots.map((s) => s.id));
    expect(result.slotResults.every((r) => r.status === "succeeded")).toBe(true);
    let slot = 0;
    counts.forEach((n, task) => {
      for (let i = 0; i < n; i += 1, slot += 1) {
        expect(result.slotResults[slot].remoteUrl).toBe(`${suite.server.origin}/files/${result.providerTaskIds[task]}-${i + 1}.png`);
      }
    });
    expect(result.assetIds).toEqual(result.slotResults.map((r) => r.asset?.id));
    expect(suite.link.downloads).toHaveLength(count);
  });
});

describe("runImageGenerationBatch: failures", () => {
  it("fails the slot without a picture when the task returns fewer than asked", async () => {
    const { params, seen } = batchParams("apimart", "gpt-image-2", 3);
    params.onBatchSubmitted = ({ providerTaskId }) =>
      answerTask(providerTaskId, {
        data: { status: "completed", result: { images: [{ url: `${suite.server.origin}/files/a.png` }, { url: `${suite.server.origin}/files/b.png` }] } },
      });
    const result = await runImageGenerationBatch(params);
    expect(result.slotResults.map((r) => r.status)).toEqual(["succeeded", "succeeded", "failed"]);
    expect(result.assetIds).toHaveLength(2);
    expect(seen.slotFailures).toHaveLength(1);
    expect(seen.slotFailures[0]).toMatchObject({
      slot: params.slots[2],
      slotIndex: 2,
      batchIndex: 0,
      imageIndex: 2,
      providerTaskId: result.providerTaskIds[0],
      errorSummary: "图片任务已完成，但返回图片数量少于请求数量。",
      reason: "provider_missing_image",
      errorCode: "provider_unknown_error",
      retryable: true,
      recoverable: true,
    });
    expect(result.slotResults[2]).toMatchObject({ providerTaskId: result.providerTaskIds[0], errorSummary: "图片任务已完成，但返回图片数量少于请求数量。" });
  });

  it("reports a failed download as asset_save_failed with the remote address and keeps the other pictures", async () => {
    await suite.server.script([{ method: "GET", path: "/files/*", status: 404, body: "gone" }]);
    const { params, seen } = batchParams("apimart", "gpt-image-2", 2);
    const result = await runImageGenerationBatch(params);
    const first = `${suite.server.origin}/files/${result.providerTaskIds[0]}-1.png`;
    expect(seen.slotFailures).toHaveLength(1);
    expect(seen.slotFailures[0]).toMatchObject({
      slotIndex: 0,
      imageIndex: 0,
      reason: "asset_save_failed",
      remoteUrl: first,
      errorSummary: "远程图片下载失败：HTTP 404",
      statusCode: 404,
    });
    expect(result.slotResults.map((r) => [r.status, r.remoteUrl])).toEqual([
      ["failed", first],
      ["succeeded", `${suite.server.origin}/files/${result.providerTaskIds[0]}-2.png`],
    ]);
    expect(result.assetIds).toEqual([result.slotResults[1].asset?.id]);
  });

  it("fails only the chunk whose polling timed out; later chunks still run", async () => {
    const { params, seen } = batchParams("apimart", "gpt-image-2", 3, { maxBatchCount: 2, pollOptions: { intervalMs: 50, maxDurationMs: 500 } });
    params.onBatchSubmitted = ({ batchIndex, providerTaskId }) =>
      batchIndex === 0 ? answerTask(providerTaskId, { data: { status: "processing" } }, 100) : undefined;
    const result = await runImageGenerationBatch(params);
    const timeout = "图片生成任务轮询超时，已等待约 1 秒，请稍后在 apimart 服务 后台核对任务状态。";
    expect(seen.batchFailures).toEqual([
      { batch: params.slots.slice(0, 2), batchIndex: 0, batchCount: 2, providerTaskId: result.providerTaskIds[0], errorSummary: timeout },
    ]);
    expect(result.slotResults.map((r) => [r.slot.id, r.status, r.errorSummary])).toEqual([
      ["slot-1", "failed", timeout],
      ["slot-2", "failed", timeout],
      ["slot-3", "succeeded", undefined],
    ]);
    expect(result.providerTaskIds).toHaveLength(2);
  });

  it.each<[string, (p: ImageBatchParams<ImageSlot>) => Promise<unknown> | void, Partial<ImageBatchFailure<ImageSlot>>, boolean]>([
    [
      "an error thrown by onBatchSubmitted",
      (p) => {
        p.onBatchSubmitted = ({ batchIndex }) => {
          if (batchIndex === 0) throw new Error("任务记录写入失败");
        };
      },
      { errorSummary: "任务记录写入失败" },
      true,
    ],
    [
      "a refused task creation",
      () =>
        suite.server.script([
          {
            method: "POST",
            path: "/v1/images/generations",
            status: 429,
            headers: [["X-Request-Id", "rq-429"]],
            json: { error: { message: "quota exceeded", code: "rate_limit", type: "billing" } },
          },
        ]),
      {
        errorSummary: "图片生成任务创建失败：HTTP 429，quota exceeded，错误码 rate_limit，类型 billing，请求 ID rq-429",
        statusCode: 429,
        providerErrorCode: "rate_limit",
        providerErrorType: "billing",
        providerRequestId: "rq-429",
      },
      false,
    ],
    [
      "a task the provider reports failed",
      (p) => {
        p.onBatchSubmitted = ({ batchIndex, providerTaskId }) =>
          batchIndex === 0 ? answerTask(providerTaskId, { data: { status: "failed", error: { message: "违规", code: "policy" } }, request_id: "rq-f" }) : undefined;
      },
      { errorSummary: "违规", providerErrorCode: "policy", providerRequestId: "rq-f" },
      true,
    ],
  ])("%s fails that chunk and the next one runs", async (_name, arrange, expected, hasTask) => {
    const { params, seen } = batchParams("apimart", "gpt-image-2", 2, { maxBatchCount: 1 });
    await arrange(params);
    const result = await runImageGenerationBatch(params);
    expect(seen.batchFailures).toHaveLength(1);
    expect(seen.batchFailures[0]).toMatchObject({ batchIndex: 0, batchCount: 2, batch: [params.slots[0]], ...expected });
    expect(seen.batchFailures[0].providerTaskId).toBe(hasTask ? result.providerTaskIds[0] : undefined);
    expect(result.slotResults.map((r) => r.status)).toEqual(["failed", "succeeded"]);
    expect(result.slotResults[0].errorSummary).toBe(expected.errorSummary);
    expect(result.assetIds).toHaveLength(1);
  });

  it("lets an error thrown by onSlotFailed escape", async () => {
    await suite.server.script([{ method: "GET", path: "/files/*", status: 500 }]);
    const { params } = batchParams("apimart", "gpt-image-2", 1, {
      onSlotFailed: () => {
        throw new Error("callback broke");
      },
    });
    await expect(runImageGenerationBatch(params)).rejects.toThrow("callback broke");
  });
});

describe("runImageGenerationBatch: prepared assets", () => {
  it("prepares the gallery record with its fields in order", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-06-01T08:00:00.000Z"));
    try {
      const unit = { id: "unit-1", prompt: "编译后的提示词", blueprintId: "bp-1", blueprintName: "主图蓝图" };
      let request: ImageGenerationRequest | undefined;
      const { params } = batchParams("apimart", "gpt-image-2", 2, {
        buildAssetTitle: ({ imageIndex }) => (imageIndex === 0 ? "" : "自定义标题"),
        buildAssetMetadata: ({ slotIndex }) => ({ note: `n${slotIndex}`, toolId: "overridden" }),
      });
      const build = params.buildRequest;
      params.buildRequest = (input) => (request = { ...build(input), promptUnit: unit, resolution: "4k" });
      params.onBatchSubmitted = ({ providerTaskId }) =>
        answerTask(providerTaskId, {
          data: { status: "completed", cost: "0.8", result: { images: [`${suite.server.origin}/files/x1.png`, `${suite.server.origin}/files/x2.png`] } },
        });
      const result = await runImageGenerationBatch(params);
      const taskId = result.providerTaskIds[0];
      const asset = result.slotResults[0].asset!;
      expect(Object.keys(asset)).toEqual([
        "id", "taskId", "type", "title", "uri", "platformId", "toolId", "toolName", "providerId", "prompt", "createdAt", "filePath",
        "format", "productName", "modelName", "providerTaskId", "providerTaskIds", "remoteUrl", "aspectRatio", "resolution",
        "costEstimate", "generationParams", "source", "assetRole", "reusable", "galleryVisible", "metadata",
      ]);
      const filePath = "/data/app/assets/generated-2026-06-01/保温杯-商品主图-01.png";
      expect(asset).toEqual({
        id: result.assetIds[0],
        taskId: "task_local_1",
        type: "image",
        title: "保温杯-商品主图-01",
        uri: suite.fake.convertFileSrc(filePath, "asset"),
        platformId: "taobao",
        toolId: "main-image",
        toolName: "电商套图生成",
        providerId: "apimart",
        prompt: "编译后的提示词",
        createdAt: "2026-06-01T08:00:00.000Z",
        filePath,
        format: "image/png",
        productName: "保温杯",
        modelName: "gpt-image-2",
        providerTaskId: taskId,
        providerTaskIds: [taskId],
        remoteUrl: `${suite.server.origin}/files/x1.png`,
        aspectRatio: "3:4",
        resolution: "4k",
        costEstimate: 0.8,
        generationParams: {
          outputType: "main",
          size: "3:4",
          resolution: "4k",
          batchIndex: 0,
          imageIndex: 0,
          promptUnitId: "unit-1",
          blueprintId: "bp-1",
          blueprintName: "主图蓝图",
        },
        source: "generated",
        assetRole: "final",
        reusable: true,
        galleryVisible: true,
        metadata: { note: "n0", toolId: "main-image", toolName: "电商套图生成", providerTaskId: taskId, sourceRemoteUrl: `${suite.server.origin}/files/x1.png` },
      });
      expect(asset.id).toMatch(/^asset_/);
      expect(asset.prompt).toBe(buildImagePrompt(request!));
      const second = result.slotResults[1].asset!;
      expect(second).toMatchObject({ title: "自定义标题", aspectRatio: "1:1", filePath: "/data/app/assets/generated-2026-06-01/保温杯-详情页场景图-02.png" });
    } finally {
      vi.useRealTimers();
    }
  });

  it("uses the tool's save options and an empty prompt from its builder", async () => {
    const { params } = batchParams("apimart", "gpt-image-2", 1, {
      buildSaveOptions: ({ slotIndex }) => ({ productName: "套图", outputType: "sku", index: slotIndex + 5 }),
      buildAssetPrompt: () => "",
    });
    const result = await runImageGenerationBatch(params);
    expect(suite.fake.callsOf("download_remote_asset")[0].args?.defaultFilename).toBe("套图-SKU-图-06.png");
    expect(result.slotResults[0].asset?.prompt).toBe("");
  });
});
