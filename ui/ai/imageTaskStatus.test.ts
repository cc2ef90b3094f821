import { parseImageTaskStatus } from "./imageTaskStatus";

const started = 1_000_000;
const now = 1_004_500;

describe("parseImageTaskStatus", () => {
  it.each<[string, unknown, { phase: string; status: string; progress: number; imageUrls?: string[] }]>([
    [
      "nested upper-case success",
      { data: { status: "SUCCESS", result: { images: [{ url: "https://cdn.test/a.png" }] } } },
      { phase: "succeeded", status: "success", progress: 100, imageUrls: ["https://cdn.test/a.png"] },
    ],
    ["processing with a percent text", { status: "Processing", progress: "42%" }, { phase: "running", status: "processing", progress: 42 }],
    ["99 while running", { data: { state: "running", percent: 99 } }, { phase: "running", status: "running", progress: 95 }],
    ["a negative progress", { data: { task_status: "queued", progress: -5 } }, { phase: "running", status: "queued", progress: 0 }],
    ["no status at all", {}, { phase: "running", status: "processing", progress: 10 }],
    ["status under task", { task: { status: " Done ", progress: 30 } }, { phase: "succeeded", status: "done", progress: 100 }],
    ["cancelled counts as failed", { result: { state: "canceled" } }, { phase: "failed", status: "canceled", progress: 10 }],
    ["a raw non-JSON answer", { raw: "<html>" }, { phase: "running", status: "processing", progress: 10 }],
  ])("%s", (_name, body, expected) => {
    const status = parseImageTaskStatus(body, "t1", started, now);
    expect(status).toMatchObject({ taskId: "t1", ...expected, raw: body });
    expect(status.imageUrls).toEqual(expected.imageUrls ?? []);
    expect(status.outputs).toEqual(status.imageUrls);
  });

  it("reads a failure's summary, code, type and request id, preferring the data member", () => {
    const body = {
      code: 200,
      request_id: "outer",
      data: { status: "failed", error: { message: "内容不合规", code: "content_policy", type: "moderation" }, request_id: "req-9" },
    };
    expect(parseImageTaskStatus(body, "t1", started, now)).toMatchObject({
      phase: "failed",
      errorSummary: "内容不合规",
      providerErrorCode: "content_policy",
      providerErrorType: "moderation",
      providerRequestId: "req-9",
    });
    const bare = parseImageTaskStatus({ status: "error", errors: [{ code: 4001 }] }, "t1", started, now);
    expect(bare).toMatchObject({ errorSummary: "图片生成任务失败。", providerErrorCode: "4001" });
    // A success's top-level "code": 200 is not an error code.
    expect(parseImageTaskStatus({ code: 200, data: { status: "completed", url: "https://x.test/1.png" } }, "t", 0).providerErrorCode).toBeUndefined();
  });

  it("collects addresses once, in order, from every candidate shape", () => {
    const body = {
      images: ["https://cdn.test/a.png", " https://cdn.test/b.png "],
      data: {
        status: "completed",
        images: ["https://cdn.test/a.png"],
        output: { data: [{ asset: { download_url: "HTTPS://cdn.test/c.png" } }] },
        results: [{ url: [["https://cdn.test/d.png"], "relative/e.png"] }, "ftp://no.test/f.png"],
      },
      result: { image_url: "https://cdn.test/g.png" },
    };
    expect(parseImageTaskStatus(body, "t", started, now).imageUrls).toEqual([
      "https://cdn.test/d.png",
      "https://cdn.test/g.png",
      "https://cdn.test/a.png",
      "https://cdn.test/b.png",
      "HTTPS://cdn.test/c.png",
    ]);
    // Addresses only count once the task has succeeded.
    expect(parseImageTaskStatus({ status: "running", url: "https://cdn.test/a.png" }, "t", started, now).imageUrls).toEqual([]);
  });

  it("reads duration as seconds and cost, else the time since polling started", () => {
    expect(parseImageTaskStatus({ data: { status: "ok", actual_time: "2.5", usage: { cost: 0.12 }, url: "https://x.test/1.png" } }, "t", started, now)).toMatchObject({
      durationMs: 2500,
      cost: 0.12,
    });
    const status = parseImageTaskStatus({ status: "running" }, "t", started, now);
    expect(status.durationMs).toBe(4500);
    expect(status.cost).toBeUndefined();
  });
});
