import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AssetRecord } from "../../shell/records";
import { GalleryCard, type GalleryCardActions } from "./GalleryCard";

const actions: GalleryCardActions = { toggle: vi.fn(), preview: vi.fn(), open: vi.fn(), relocate: vi.fn(), remove: vi.fn() };
const asset = (uri: string): AssetRecord => ({
  id: "asset_1",
  taskId: "t",
  type: "image",
  title: "主图 1",
  uri,
  assetRole: "final",
  filePath: "/w/assets/a1.png",
  toolId: "main-image",
  createdAt: "2026-12-01T08:00:00.000Z",
});
const card = (uri: string, missing = false) => <GalleryCard asset={asset(uri)} providers={[]} selected={false} missing={missing} actions={actions} />;

afterEach(cleanup);

describe("gallery card picture", () => {
  it("a picture the engine cannot load gives way to the missing-file placeholder; a new address tries again", () => {
    const { container, rerender } = render(card("asset://localhost/a1.png"));
    const thumb = () => container.querySelector(".asset-thumb-button")!;
    fireEvent.error(thumb().querySelector("img")!);
    expect(thumb().querySelector("img")).toBeNull();
    expect(thumb().textContent).toBe("文件缺失");

    rerender(card("asset://localhost/found/a1.png"));
    expect(thumb().querySelector("img")?.getAttribute("src")).toBe("asset://localhost/found/a1.png");
  });

  it("a file found missing shows the placeholder without asking the engine for it", () => {
    const { container } = render(card("asset://localhost/a1.png", true));
    const thumb = container.querySelector(".asset-thumb-button")!;
    expect(thumb.querySelector("img")).toBeNull();
    expect(thumb.textContent).toBe("文件缺失");
  });
});
