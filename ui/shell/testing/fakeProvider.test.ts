// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ProviderConfig } from "../../domain/providers";
import { extractImageUrl } from "../../ai/providerResponse";
import {
  downloadRemoteAssetToAppData,
  ProviderTransportError,
  requestProvider,
  uploadProviderImage,
  uploadProviderImageFromPath,
} from "../desktopBridge";
import { closedLoopbackPort } from "./fakeProviderProcess.mjs";
import { withFakeProvider } from "./fakeProviderSuite";

const suite = withFakeProvider({ timeoutMs: 1500 });

function provider(baseURL: string): ProviderConfig {
  return {
    id: "fake",
    name: "Fake",
    providerType: "openai-compatible",
    baseURL,
    apiKeyRef: "provider:fake",
    models: ["gpt-4o-mini"],
    capabilities: ["chat", "image"],
  };
}

const bodyText = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
const headerOf = (headers: Array<[string, string]>, name: string) =>
  headers.find(([k]) => k.toLowerCase() === name)?.[1];

async function transportError(promise: Promise<unknown>): Promise<ProviderTransportError> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ProviderTransportError);
  return error as ProviderTransportError;
}

describe("fake host carrying provider commands to the fake provider", () => {
  it("sends the bearer and a compact sorted-key body, and answers with lower-case headers", async () => {
    const response = await requestProvider(provider(suite.server.baseUrl), "chat/completions", "POST", {
      stream: false,
      model: "gpt-4o-mini",
      messages: [{ role: "user", content: "hi" }],
    });
    expect(response.status).toBe(200);
    expect(((await response.json()) as { choices: Array<{ message: { content: string } }> }).choices[0].message.content).toBe("OK");
    const [sent] = await suite.server.requests();
    expect(sent.path).toBe("/v1/chat/completions");
    expect(headerOf(sent.headers, "authorization")).toBe(`Bearer ${suite.server.key}`);
    expect(bodyText(sent.bodyBase64)).toBe('{"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o-mini","stream":false}');

    await suite.server.script([{ path: "/v1/models", status: 503, headers: [["X-Request-Id", "rq-1"]], json: { error: "busy" } }]);
    const failed = await requestProvider(provider(suite.server.baseUrl), "models");
    expect(failed.status).toBe(503);
    expect(failed.headers.get("x-request-id")).toBe("rq-1");
    expect(suite.fake.callsOf("provider_request").at(-1)?.args).toMatchObject({ method: "GET", url: `${suite.server.baseUrl}/models` });
  });

  it("answers a provider at an outside address from the fake, never from the network", async () => {
    const response = await requestProvider(provider("https://api.example.invalid/v1"), "models");
    expect(response.status).toBe(200);
    const [sent] = await suite.server.requests();
    expect(sent.path).toBe("/v1/models");
  });

  it("fails like the host without a key, on a refused port and after the time limit", async () => {
    suite.fake.keys.clear();
    const missing = await transportError(requestProvider(provider(suite.server.baseUrl), "models"));
    expect(missing.message.startsWith("provider_key_missing: ")).toBe(true);
    expect(missing.retryable).toBe(false);
    suite.fake.keys.set("provider:fake", suite.server.key);

    const port = await closedLoopbackPort();
    const refused = await transportError(requestProvider(provider(`http://127.0.0.1:${port}/v1`), "models"));
    expect(refused.message).toMatch(
      new RegExp(`^provider_network_failed: 连不上服务商。[^（]*（error sending request for url \\(http://127\\.0\\.0\\.1:${port}/v1/models\\): `),
    );
    expect(refused.providerErrorCode).toBe("provider_network_failed");

    await suite.server.script([{ path: "/v1/models", action: "stall" }]);
    const slow = await transportError(requestProvider(provider(suite.server.baseUrl), "models"));
    expect(slow.message).toMatch(/^provider_timeout: 服务商长时间没有回应。[^（]*（error sending request for url .*: operation timed out）$/);
    expect(slow.retryable).toBe(true);
  });

  it("uploads a picture as one multipart file part and downloads the returned address", async () => {
    const bytes = new Uint8Array([1, 2, 3, 250]);
    const file = Object.assign(new Blob([bytes], { type: "image/png" }), { name: "商品 1.png" });
    const reply = await uploadProviderImage(provider(suite.server.baseUrl), file);
    expect(reply.status).toBe(200);
    const url = extractImageUrl(await reply.json());
    expect(url).toMatch(new RegExp(`^${suite.server.origin}/files/upload-\\d+\\.png$`));
    const [sent] = await suite.server.requests();
    expect(headerOf(sent.headers, "authorization")).toBe(`Bearer ${suite.server.key}`);
    const part = sent.multipart?.parts.find((p) => p.name === "file");
    expect(part?.contentType).toBe("image/png");
    expect([...Uint8Array.from(atob(part?.contentBase64 ?? ""), (c) => c.charCodeAt(0))]).toEqual([...bytes]);

    const saved = await downloadRemoteAssetToAppData(url as string, "shot.png", "uploads");
    expect(saved).toMatchObject({ filePath: "/data/app/assets/uploads/shot.png", contentType: "image/png" });
    expect([...suite.link.downloads[0].bytes.slice(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);

    await expect(downloadRemoteAssetToAppData(`${suite.server.origin}/v1/nothing-here`, "x.png", "uploads")).rejects.toThrow(
      "远程图片下载失败：HTTP 401",
    );
  });

  it("uploads a local file by path and reports a missing one as the host does", async () => {
    const path = new URL("../../../tests/fake-provider/fake-provider.mjs", import.meta.url).pathname;
    const reply = await uploadProviderImageFromPath(provider(suite.server.baseUrl), path, "f.mjs", "text/javascript");
    expect(reply?.status).toBe(200);
    const [sent] = await suite.server.requests();
    const part = sent.multipart?.parts[0];
    expect(part?.filename).toBe("f.mjs");
    expect(bodyText(part?.contentBase64 ?? "")).toContain("Loopback fake of an OpenAI-compatible provider");

    const missing = await transportError(uploadProviderImageFromPath(provider(suite.server.baseUrl), "/nonexistent/a.png", "a.png", "image/png"));
    expect(missing.message).toBe("file_not_found: 读取本地图片失败：No such file or directory (os error 2)");
  });
});
