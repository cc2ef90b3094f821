import { describe, expect, it } from "vitest";
import {
  absoluteExpiryPaths,
  buildProviderHttpError,
  creationTimePaths,
  extractExpiresAt,
  extractImageUrl,
  providerErrorCodePaths,
  providerErrorTypePaths,
  providerMessagePaths,
  providerRequestIdPaths,
  relativeExpiryPaths,
  requestIdFromHeaders,
  requestIdHeaderNames,
  uploadedUrlPaths,
} from "./providerResponse";

const now = Date.parse("2026-03-01T00:00:00.000Z");

describe("provider response parsing", () => {
  it("keeps every path table at its size, without repeats", () => {
    const tables: Array<[readonly string[], number]> = [
      [providerMessagePaths, 22],
      [providerErrorCodePaths, 19],
      [providerErrorTypePaths, 19],
      [providerRequestIdPaths, 24],
      [requestIdHeaderNames, 12],
      [uploadedUrlPaths, 107],
      [absoluteExpiryPaths, 28],
      [relativeExpiryPaths, 54],
      [creationTimePaths, 6],
    ];
    for (const [table, size] of tables) {
      expect(table).toHaveLength(size);
      expect(new Set(table).size).toBe(size);
    }
    // The type table mirrors the code table path for path.
    expect(providerErrorTypePaths).toEqual(
      providerErrorCodePaths.map((p) => p.replace(/error_code$/, "error_type").replace(/\bcode$/, "type")),
    );
  });

  it.each<[string, unknown, string | undefined]>([
    ["absolute top-level url", { url: "https://cdn.example/a.png" }, "https://cdn.example/a.png"],
    ["relative top-level url beside an absolute data.url", { url: "/files/a.png", data: { url: "https://cdn.example/b.png" } }, undefined],
    ["blank url skipped for the next path", { url: "  ", image_url: "HTTP://cdn.example/c.png" }, "HTTP://cdn.example/c.png"],
    ["first array element under data", { data: [{ fileUrl: "https://cdn.example/d.png" }] }, "https://cdn.example/d.png"],
    ["deep path data.outputs.0.downloadUrl", { data: { outputs: [{ downloadUrl: "https://cdn.example/e.png" }] } }, "https://cdn.example/e.png"],
    ["digit segment does not index an object's key order", { files: { a: { url: "https://x/y.png" } } }, undefined],
    ["nothing usable", { data: { url: 42 } }, undefined],
    ["not an object at all", "https://cdn.example/f.png", undefined],
  ])("image address: %s", (_name, body, expected) => {
    expect(extractImageUrl(body)).toBe(expected);
  });

  it.each<[string, unknown, string | undefined]>([
    ["expires_in as numeric text under data", { data: { expires_in: "3600" } }, "2026-03-01T01:00:00.000Z"],
    ["creation seconds plus 72 hours", { created_at: 1772323200 }, "2026-03-04T00:00:00.000Z"],
    ["13-digit absolute expiry is milliseconds", { expires_at: 1772409600000 }, "2026-03-02T00:00:00.000Z"],
    ["10-digit absolute expiry text is seconds", { data: { expiresAt: "1772409600" } }, "2026-03-02T00:00:00.000Z"],
    ["absolute date text", { file: { expires_at: "2026-03-05T08:00:00Z" } }, "2026-03-05T08:00:00.000Z"],
    ["absolute wins over relative", { expires_at: 1772409600, expires_in: 60 }, "2026-03-02T00:00:00.000Z"],
    ["an invalid date text falls to the relative table", { expires_at: "soon", ttl: 60 }, "2026-03-01T00:01:00.000Z"],
    ["creation date text is not a number", { created_at: "2026-03-01" }, undefined],
    ["nothing", { data: {} }, undefined],
  ])("expiry: %s", (_name, body, expected) => {
    expect(extractExpiresAt(body, { nowMs: now })).toBe(expected);
  });

  it("adds the caller's default lifetime to the creation time", () => {
    expect(extractExpiresAt({ data: [{ created_at: 1772323200 }] }, { nowMs: now, defaultTtlSeconds: 60 })).toBe(
      "2026-03-01T00:01:00.000Z",
    );
  });

  it.each<[string, unknown, string | undefined, string, Record<string, unknown>]>([
    [
      "message, code, type and body request id",
      { error: { message: "bad model", code: "model_not_found", type: "invalid_request_error" }, request_id: "r-1" },
      undefined,
      "文字调用失败：HTTP 404，bad model，错误码 model_not_found，类型 invalid_request_error，请求 ID r-1",
      { statusCode: 404, providerErrorCode: "model_not_found", providerErrorType: "invalid_request_error", providerRequestId: "r-1" },
    ],
    [
      "no message anywhere gives the fallback twice",
      { data: { status: "failed" } },
      undefined,
      "文字调用失败：HTTP 404，文字调用失败",
      { statusCode: 404 },
    ],
    [
      "numeric error code as decimal text",
      { code: 1002, msg: "余额不足" },
      undefined,
      "文字调用失败：HTTP 404，余额不足，错误码 1002",
      { providerErrorCode: "1002" },
    ],
    [
      "an error given as plain text",
      { error: "upstream overloaded" },
      undefined,
      "文字调用失败：HTTP 404，upstream overloaded",
      {},
    ],
    [
      "the caller's request id wins over the body's",
      { errors: [{ msg: "nope", traceId: "t-body" }] },
      " hdr-7 ",
      "文字调用失败：HTTP 404，nope，请求 ID hdr-7",
      { providerRequestId: "hdr-7" },
    ],
    [
      "a blank caller request id does not hide the body's",
      { data: { result: { message: "quota", requestId: "t-2" } } },
      "  ",
      "文字调用失败：HTTP 404，quota，请求 ID t-2",
      { providerRequestId: "t-2" },
    ],
  ])("error: %s", (_name, body, requestId, text, props) => {
    const error = buildProviderHttpError(body, { fallback: "文字调用失败", statusCode: 404, requestId });
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(text);
    expect(error).toMatchObject(props);
  });

  it("reads the request id from the first header of the list that has a value", () => {
    const headers = new Headers({ "cf-ray": "ray-9", "x-trace-id": " trace-3 ", "request-id": "" });
    expect(requestIdFromHeaders(headers)).toBe("trace-3");
    expect(requestIdFromHeaders(new Headers({ "X-Request-Id": "a", "x-requestid": "b" }))).toBe("a");
    expect(requestIdFromHeaders(new Headers({ "cf-ray": "ray-9" }))).toBe("ray-9");
    expect(requestIdFromHeaders(new Headers())).toBeUndefined();
    expect(requestIdFromHeaders({ "x-correlation-id": "c-1" })).toBe("c-1");
  });
});
