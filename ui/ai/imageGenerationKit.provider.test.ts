// @vitest-environment node
// The kit against the loopback fake provider, through the fake host.
import { describe, expect, it, vi } from "vitest";
import {
  createImageGenerationTask,
  pollImageGenerationTask,
  saveGeneratedImageToLocal,
  uploadReferenceImage,
  type ReferenceImage,
} from "./imageGenerationKit";
import type { ProviderConfig } from "../domain/providers";
import { rejection, requestJson as bodyOf, useFakeProviderSuite } from "./testing/fakeProviderSuite";
import { imageProvider, imageRequest } from "./testing/imageKitFixtures";

const suite = useFakeProviderSuite();
const fast = { intervalMs: 5, maxDurationMs: 60_000 };
const iconPath = new URL("../../data/icons/hicolor/16x16/apps/qavo-ecommerce-toolbox.png", import.meta.url).pathname;

const onPath = async (path: string) => (await suite.server.requests()).filter((r) => r.path === path);
const taskPolls = async () => (await suite.server.requests()).filter((r) => r.path.startsWith("/v1/tasks/"));
const provider = (id?: string, extra?: Partial<ProviderConfig>) => suite.provider(id, extra);

describe("createImageGenerationTask", () => {
  it.each([
    [{ model: "gemini-3.1-flash-image-preview", count: 5 }, 0, "apimart:gemini-3.1-flash-image-preview 单次最多生成 4 张，请拆分任务。"],
    [{ model: "gpt-image-2", count: 11 }, 0, "apimart:gpt-image-2 单次最多生成 10 张，请拆分任务。"],
    [{ model: "gpt-image-2", count: 1 }, 17, "apimart:gpt-image-2 单次最多支持 16 张参考图。"],
  ])("refuses %j with %i references before any request", async (overrides, refs, message) => {
    const urls = Array.from({ length: refs }, (_, i) => `https://cdn.test/${i}.png`);
    const error = await rejection(createImageGenerationTask(imageRequest({ provider: provider(), ...overrides }), urls));
    expect(error.message).toBe(message);
    expect(suite.fake.callsOf("provider_request")).toHaveLength(0);
    expect(await suite.server.requests()).toHaveLength(0);
  });

  it("posts the standard body and returns the task id", async () => {
    const request = imageRequest({ provider: provider(), count: 4, size: "", resolution: "4k" });
    const taskId = await createImageGenerationTask(request, ["https://cdn.test/r1.png"]);
    expect(taskId).toMatch(/^task_\d+$/);
    const [sent] = await onPath("/v1/images/generations");
    expect(sent.method).toBe("POST");
    expect(bodyOf(sent)).toMatchObject({ model: "gpt-image-2", image_urls: ["https://cdn.test/r1.png"], size: "auto", resolution: "4K", n: 4 });
  });

  it("posts the EvoLink body to evolink's batchless row: mapped size, quality, no n", async () => {
    const request = imageRequest({ provider: provider("evolink"), model: "gemini-3.1-flash-image-preview", size: "1:2", resolution: "2k" });
    await createImageGenerationTask(request, []);
    const body = bodyOf((await onPath("/v1/images/generations"))[0]);
    expect(body).toMatchObject({ size: "2:3", quality: "2K" });
    expect(Object.keys(body).sort()).toEqual(["model", "prompt", "quality", "size"]);
  });

  it.each<[unknown, string]>([
    [{ data: [{ taskId: "a-1" }] }, "a-1"],
    [{ data: [{ id: 42 }] }, "42"],
    [{ data: { task_id: "first" }, task_id: "later" }, "first"],
    [{ data: { id: "  ", task: { id: "t-2" } } }, "t-2"],
    [{ data: { result: { taskId: "r-1" } } }, "r-1"],
    [{ result: { id: " res " } }, "res"],
    [{ task: { task_id: "tk" } }, "tk"],
    [{ taskId: "top" }, "top"],
    [{ id: "plain" }, "plain"],
  ])("reads the task id from %j", async (json, expected) => {
    await suite.server.script([{ method: "POST", path: "/v1/images/generations", json }]);
    expect(await createImageGenerationTask(imageRequest({ provider: provider() }), [])).toBe(expected);
  });

  it("fails without a task id, and with the provider's error on a non-2xx answer", async () => {
    await suite.server.script([
      { method: "POST", path: "/v1/images/generations", json: { data: [{ status: "submitted" }] } },
      {
        method: "POST",
        path: "/v1/images/generations",
        status: 400,
        headers: [["X-Request-Id", "rq-7"]],
        json: { error: { message: "prompt too long", code: "invalid_prompt", type: "invalid_request_error" } },
      },
    ]);
    const request = imageRequest({ provider: provider() });
    expect((await rejection(createImageGenerationTask(request, []))).message).toBe("生成任务创建成功但响应中没有 task_id。");
    const error = await rejection(createImageGenerationTask(request, []));
    expect(error.message).toBe(
      "图片生成任务创建失败：HTTP 400，prompt too long，错误码 invalid_prompt，类型 invalid_request_error，请求 ID rq-7",
    );
    expect(error).toMatchObject({ statusCode: 400, providerErrorCode: "invalid_prompt", providerRequestId: "rq-7" });
  });
});

describe("pollImageGenerationTask", () => {
  it("polls until completed and returns the picture addresses", async () => {
    const p = provider();
    const taskId = await createImageGenerationTask(imageRequest({ provider: p, count: 2 }), []);
    const status = await pollImageGenerationTask(p, taskId, fast);
    expect(status).toMatchObject({ taskId, phase: "succeeded", status: "completed", progress: 100, durationMs: 3000 });
    expect(status.imageUrls).toEqual([`${suite.server.origin}/files/${taskId}-1.png`, `${suite.server.origin}/files/${taskId}-2.png`]);
    const polls = await taskPolls();
    expect(polls).toHaveLength(3);
    expect(polls[0].url).toBe(`/v1/tasks/${taskId}?language=zh`);
  });

  it("returns a failed task with its error fields instead of throwing", async () => {
    await suite.server.script([
      { path: "/v1/tasks/*", json: { data: { status: "FAILED", fail_reason: "含违规内容", error_code: "sensitive", trace_id: "tr-1" } } },
    ]);
    const status = await pollImageGenerationTask(provider(), "t 1/x", fast);
    expect(status).toMatchObject({ phase: "failed", errorSummary: "含违规内容", providerErrorCode: "sensitive", providerRequestId: "tr-1" });
    expect((await taskPolls())[0].url).toBe("/v1/tasks/t%201%2Fx?language=zh");
  });

  it("fails a succeeded task that names no picture", async () => {
    await suite.server.script([{ path: "/v1/tasks/*", json: { data: { status: "succeeded", result: { images: [] } } } }]);
    expect((await rejection(pollImageGenerationTask(provider(), "t1", fast))).message).toBe("图片任务已完成，但响应中没有生成图片 URL。");
  });

  it.each<[string, Array<Record<string, unknown>>, string | null, number]>([
    ["one 500 then success", [{ status: 500, json: { error: { message: "busy" } } }], null, 4],
    ["a 429 and a host time-out then success", [{ status: 429, json: {} }, { action: "stall" }], null, 5],
    ["two 502s, an answer, two more 502s then success", [{ status: 502 }, { status: 502 }, { json: { status: "queued" } }, { status: 502 }, { status: 502 }], null, 8],
    ["a connection cut mid-body then success", [{ action: "cut" }], null, 4],
    ["three 500s in a row", [{ status: 500 }, { status: 500 }, { status: 500, json: { error: { message: "down" } } }], "图片生成任务查询失败：HTTP 500，down", 3],
    ["a 404", [{ status: 404, json: { error: { message: "task not found" } } }], "图片生成任务查询失败：HTTP 404，task not found", 1],
  ])("%s", async (_name, answers, failure, requests) => {
    const p = provider();
    const taskId = await createImageGenerationTask(imageRequest({ provider: p }), []);
    await suite.server.script(answers.map((a) => ({ path: "/v1/tasks/*", ...a })));
    const outcome = pollImageGenerationTask(p, taskId, fast);
    if (failure === null) expect((await outcome).phase).toBe("succeeded");
    else expect((await rejection(outcome)).message).toBe(failure);
    expect(await taskPolls()).toHaveLength(requests);
  });

  // What the host answers when the connection drops before an answer.
  const dnsDrop = "provider_dns_failed: error sending request for url (https://api.test/v1/tasks/t1): Could not resolve host: api.test";
  const tlsDrop = "provider_tls_failed: error sending request for url (https://api.test/v1/tasks/t1): SSL connect error";
  const bodyCut = "provider_response_read_failed: error reading response body for url (https://api.test/v1/tasks/t1): Transferred a partial file";
  it.each<[string, string[], string | null]>([
    ["a failed name lookup", [dnsDrop], null],
    ["a failed handshake", [tlsDrop], null],
    ["a body cut off", [bodyCut], null],
    ["a lookup, a handshake and a cut body in a row", [dnsDrop, tlsDrop, bodyCut], bodyCut],
    ["a missing key", ["provider_key_missing: 请先保存 API Key"], "provider_key_missing: 请先保存 API Key"],
  ])("polling through %s", async (_name, hostFailures, failure) => {
    const p = provider();
    const taskId = await createImageGenerationTask(imageRequest({ provider: p }), []);
    for (const text of hostFailures) suite.fake.failNext("provider_request", text);
    const outcome = pollImageGenerationTask(p, taskId, fast);
    if (failure === null) expect((await outcome).phase).toBe("succeeded");
    else expect((await rejection(outcome)).message).toBe(failure);
    // One creation, the failed polls, then the fake's three polls to completion.
    expect(suite.fake.callsOf("provider_request")).toHaveLength(1 + hostFailures.length + (failure === null ? 3 : 0));
  });

  it.each<[string, { intervalMs?: number; maxDurationMs?: number }, number, number]>([
    ["interval 5000 and limit 10000", { intervalMs: 5000, maxDurationMs: 10_000 }, 3, 10],
    // A zero interval would poll without pause: the default interval holds.
    ["interval 0 and limit 10000", { intervalMs: 0, maxDurationMs: 10_000 }, 3, 10],
    ["limit 0", { intervalMs: 5000, maxDurationMs: 0 }, 1, 0],
  ])("with %s sends %i requests, then reports the time-out", async (_name, options, requests, seconds) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    // Deterministic under a fake clock: the fake host answers "running" itself.
    suite.fake.handle("provider_request", () => ({ status: 200, body: '{"data":{"status":"running","progress":50}}', headers: {} }));
    const p = imageProvider("apimart");
    let settled = false;
    const outcome = pollImageGenerationTask(p, "t1", options).finally(() => {
      settled = true;
    });
    for (let i = 0; i < 10 && !settled; i += 1) await vi.advanceTimersByTimeAsync(5000);
    expect(settled).toBe(true);
    expect(await outcome).toEqual({
      taskId: "t1",
      status: "timeout",
      progress: 95,
      outputs: [],
      imageUrls: [],
      errorSummary: `图片生成任务轮询超时，已等待约 ${seconds} 秒，请稍后在 apimart 服务 后台核对任务状态。`,
      raw: {},
    });
    expect(suite.fake.callsOf("provider_request")).toHaveLength(requests);
  });
});

describe("uploadReferenceImage", () => {
  const reference = (extra: Partial<ReferenceImage> = {}): ReferenceImage => ({
    id: "ref_1",
    name: "商品 正面.png",
    mime: "image/png",
    size: 4,
    localPath: iconPath,
    previewUrl: "blob:x",
    ...extra,
  });

  it("sends an in-memory file to the default path and reads address and expiry", async () => {
    const before = Date.now();
    const file = new File([new Uint8Array([137, 80, 78, 71])], "商品 正面.png", { type: "image/png" });
    const uploaded = await uploadReferenceImage(provider(), reference({ file }));
    const [sent] = await onPath("/v1/uploads/images");
    expect(sent.via).toBe("direct");
    const part = sent.multipart?.parts.find((p) => p.name === "file");
    expect(part).toMatchObject({ filename: "商品 正面.png", contentType: "image/png" });
    expect(uploaded).toMatchObject({ id: "ref_1", file, remoteProvider: "apimart" });
    expect(uploaded.remoteUrl).toMatch(new RegExp(`^${suite.server.origin}/files/upload-\\d+\\.png$`));
    const expires = Date.parse(uploaded.remoteExpiresAt ?? "");
    expect(expires - before).toBeGreaterThan(72 * 3600_000 - 5000);
    expect(expires - before).toBeLessThan(72 * 3600_000 + 5000);
  });

  it("sends a saved file by path to a separate upload address", async () => {
    const p = provider("evolink", { fileUploadBaseURL: `${suite.server.uploadOrigin}/`, fileUploadPath: "/api/v1/files/upload/stream" });
    const uploaded = await uploadReferenceImage(p, reference({ mime: "image/webp", name: "side.webp" }));
    const [sent] = await onPath("/api/v1/files/upload/stream");
    expect(sent.via).toBe("upload");
    expect(suite.fake.callsOf("provider_upload_image_from_path")[0].args).toMatchObject({
      url: `${suite.server.uploadOrigin}/api/v1/files/upload/stream`,
      filePath: iconPath,
      fileName: "side.webp",
      contentType: "image/webp",
    });
    const part = sent.multipart?.parts.find((p) => p.name === "file");
    expect(part).toMatchObject({ filename: "side.webp", contentType: "image/webp" });
    expect(atob(part?.contentBase64 ?? "").slice(1, 4)).toBe("PNG");
    expect(uploaded.remoteUrl?.startsWith(`${suite.server.uploadOrigin}/files/`)).toBe(true);
  });

  it.each<[string, unknown, string]>([
    ["a creation time", { data: { url: "https://cdn.test/r.png", created_at: 1_767_225_600 } }, "2026-01-04T00:00:00.000Z"],
    ["an absolute expiry in ms", { data: { url: "https://cdn.test/r.png", expires_at: 1_767_225_600_000 } }, "2026-01-01T00:00:00.000Z"],
  ])("takes the expiry from %s", async (_name, json, expected) => {
    await suite.server.script([{ path: "/v1/uploads/images", json }]);
    const uploaded = await uploadReferenceImage(provider(), reference());
    expect(uploaded).toMatchObject({ remoteUrl: "https://cdn.test/r.png", remoteExpiresAt: expected });
  });

  it.each<[string, Partial<ReferenceImage>, Array<Record<string, unknown>>, string]>([
    ["a restored browser-session picture", { localPath: "browser-session:a.png" }, [], "当前环境无法读取已恢复的本地图片，请重新选择图片文件。"],
    ["an answer without address", {}, [{ json: { data: { id: "f1" } } }], "参考图上传成功但响应中没有 URL。"],
    ["a relative address", {}, [{ json: { url: "/files/a.png" } }], "参考图上传成功但响应中没有 URL。"],
    ["a refused upload", {}, [{ status: 413, json: { message: "file too large" } }], "参考图上传失败：HTTP 413，file too large"],
  ])("fails on %s", async (_name, extra, rules, message) => {
    await suite.server.script(rules.map((r) => ({ path: "/v1/uploads/images", ...r })));
    expect((await rejection(uploadReferenceImage(provider(), reference(extra)))).message).toBe(message);
  });
});

describe("saveGeneratedImageToLocal", () => {
  it("downloads into generated-{UTC date} under the generated name", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-31T23:30:00.000Z"));
    const url = `${suite.server.origin}/files/pic-1.png`;
    const saved = await saveGeneratedImageToLocal(url, { productName: "保温杯 / 大号", platformId: "taobao", outputType: "detail", index: 2 });
    expect(suite.fake.callsOf("download_remote_asset")[0].args).toMatchObject({
      url,
      subdir: "generated-2026-12-31",
      defaultFilename: "保温杯-大号-详情页场景图-03.png",
    });
    expect(saved).toMatchObject({
      filePath: "/data/app/assets/generated-2026-12-31/保温杯-大号-详情页场景图-03.png",
      contentType: "image/png",
    });
    expect(saved.uri).toBe(suite.fake.convertFileSrc(saved.filePath, "asset"));
    expect(suite.link.downloads).toHaveLength(1);
  });
});
