import { vi } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import type { AssetRecord } from "../shell/records";
import {
  canReuseRemoteReference,
  galleryAssetToReference,
  isReusableGalleryImage,
  prepareReferenceImage,
} from "./referenceImages";
import { getReferenceImageLimits } from "./imageCapabilities";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  URL.createObjectURL = vi.fn(() => "blob:preview-1");
});
afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
});

function asset(overrides: Partial<AssetRecord> = {}): AssetRecord {
  return {
    id: "asset_1",
    taskId: "task_1",
    type: "image",
    title: "主图 01",
    uri: "asset://localhost/a.png",
    filePath: "/data/app/assets/generated-2026-01-01/a.png",
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}

describe("prepareReferenceImage", () => {
  it.each([
    ["image/bmp", "仅支持 JPEG、PNG、WebP、GIF 图片。"],
    ["", "仅支持 JPEG、PNG、WebP、GIF 图片。"],
  ])("refuses type %j and saves nothing", async (type, message) => {
    await expect(prepareReferenceImage(new File([new Uint8Array(4)], "a.bmp", { type }))).rejects.toThrow(message);
    expect(host.callsOf("save_binary_asset")).toHaveLength(0);
  });

  it("refuses a 21 MB PNG although the model would take 50 MB", async () => {
    expect(getReferenceImageLimits({ id: "apimart" }, "gpt-image-2").maxImageSizeMb).toBe(50);
    const big = new File([new Uint8Array(21 * 1024 * 1024)], "big.png", { type: "image/png" });
    await expect(prepareReferenceImage(big)).rejects.toThrow("参考图上传最大支持 20MB，请压缩或更换图片。");
    expect(host.callsOf("save_binary_asset")).toHaveLength(0);
  });

  // Copying 20 MB through the fake host is slow on a busy machine.
  it("accepts exactly 20 MB and saves a copy under references as {ms}-{cleaned name}", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_767_225_600_123);
    const file = new File([new Uint8Array(20 * 1024 * 1024)], " 我的 图:片?.png", { type: "image/png" });
    const ref = await prepareReferenceImage(file);
    const [call] = host.callsOf("save_binary_asset");
    expect(call.args).toMatchObject({ subdir: "references", defaultFilename: "1767225600123-我的-图-片-.png", contentType: "image/png" });
    expect(ref).toMatchObject({
      name: " 我的 图:片?.png",
      mime: "image/png",
      size: 20 * 1024 * 1024,
      localPath: "/data/app/assets/references/1767225600123-我的-图-片-.png",
      previewUrl: "blob:preview-1",
      file,
    });
    expect(ref.id).toMatch(/^ref_/);
    // jsdom decodes nothing: the size stays unknown instead of failing.
    expect(ref.width).toBeUndefined();
  }, 30_000);
});

describe("galleryAssetToReference", () => {
  it.each([
    ["png", "image/png"],
    ["JPG", "image/jpeg"],
    ["jpeg", "image/jpeg"],
    ["WebP", "image/webp"],
    ["gif", "image/gif"],
    ["image/jpeg", "image/jpeg"],
    ["image/webp", "image/webp"],
    ["IMAGE/JPG", "image/jpeg"],
    ["application/octet-stream", "image/png"],
    [undefined, "image/png"],
  ])("format %j → %s", (format, mime) => {
    expect(galleryAssetToReference(asset({ format })).mime).toBe(mime);
  });

  it("names it by title, else the last path segment, else a fixed name, and uploads by path", () => {
    const ref = galleryAssetToReference(asset({ width: 800, height: 600, metadata: { bytes: 1234 } }));
    expect(ref).toMatchObject({
      name: "主图 01",
      size: 1234,
      width: 800,
      height: 600,
      localPath: "/data/app/assets/generated-2026-01-01/a.png",
      previewUrl: "asset://localhost/a.png",
    });
    expect(ref.id).toMatch(/^gallery_ref_/);
    expect(ref.file).toBeUndefined();
    expect(galleryAssetToReference(asset({ title: "", filePath: "C:\\pics\\x.webp" })).name).toBe("x.webp");
    const bare = galleryAssetToReference(asset({ title: "", filePath: undefined, metadata: { bytes: "9" } }));
    expect(bare).toMatchObject({ name: "gallery-image", localPath: "", size: 0 });
  });
});

describe("isReusableGalleryImage", () => {
  it.each<[string, Partial<AssetRecord>, boolean]>([
    ["a saved picture", {}, true],
    ["an explicit final reusable visible picture", { assetRole: "final", reusable: true, galleryVisible: true }, true],
    ["a video", { type: "video" }, false],
    ["no file path", { filePath: undefined }, false],
    ["a blank file path", { filePath: "  " }, false],
    ["a browser-session file", { filePath: "browser-session:a.png" }, false],
    ["hidden from the gallery", { galleryVisible: false }, false],
    ["marked not reusable", { reusable: false }, false],
    ["a temporary picture", { assetRole: "temp" }, false],
    ["a draft picture", { assetRole: "draft" }, false],
  ])("%s → %s", (_name, overrides, expected) => {
    expect(isReusableGalleryImage(asset(overrides))).toBe(expected);
  });
});

describe("canReuseRemoteReference", () => {
  const now = Date.parse("2026-05-01T12:00:00.000Z");
  const at = (ms: number) => new Date(now + ms).toISOString();
  it.each<[string, { remoteUrl?: string; remoteProvider?: string; remoteExpiresAt?: string }, boolean]>([
    ["same provider, 10 min left", { remoteUrl: "https://f/1.png", remoteProvider: "apimart", remoteExpiresAt: at(600_000) }, true],
    ["same provider, no expiry", { remoteUrl: "https://f/1.png", remoteProvider: "apimart" }, true],
    ["same provider, 4 min left", { remoteUrl: "https://f/1.png", remoteProvider: "apimart", remoteExpiresAt: at(240_000) }, false],
    ["same provider, exactly 5 min left", { remoteUrl: "https://f/1.png", remoteProvider: "apimart", remoteExpiresAt: at(300_000) }, false],
    ["another provider", { remoteUrl: "https://f/1.png", remoteProvider: "evolink", remoteExpiresAt: at(600_000) }, false],
    ["unreadable expiry", { remoteUrl: "https://f/1.png", remoteProvider: "apimart", remoteExpiresAt: "soon" }, false],
    ["never uploaded", { remoteProvider: "apimart" }, false],
  ])("%s → %s", (_name, reference, expected) => {
    expect(canReuseRemoteReference(reference, "apimart", now)).toBe(expected);
  });
});
