// A provider with hundreds of models: typing in Base URL or the model search
// must not redo the per-model work, and the pool draws only rows in view.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAppPreferences } from "../../shell/preferences";
import { classifyModel } from "../../domain/modelKinds";
import { normalizeProviders, providerPresets, type ProviderConfig } from "../../domain/providers";
import { ModelProviderSettingsPanel } from "./ModelProviderSettingsPanel";

vi.mock("../../domain/modelKinds", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../domain/modelKinds")>();
  return { ...actual, classifyModel: vi.fn(actual.classifyModel) };
});

const classified = vi.mocked(classifyModel);
const manyModels = Array.from({ length: 600 }, (_, i) => (i % 3 === 0 ? `gpt-image-${i}` : `text-model-${i}`));
let providers: ProviderConfig[] = [];

// Holds the list as the shell does: each change is normalised into new copies.
function Harness() {
  const [list, setList] = useState(() =>
    normalizeProviders([{ ...providerPresets.find((p) => p.id === "apimart")!, models: manyModels, modelCatalog: manyModels }]),
  );
  providers = list;
  return (
    <ModelProviderSettingsPanel
      providers={list}
      keyPresence={{ apimart: true }}
      preferences={defaultAppPreferences()}
      selectedProviderId="apimart"
      onSelectedProviderChange={() => undefined}
      onSaveKey={async () => true}
      onLog={() => undefined}
      onPreferencesChange={() => undefined}
      onProvidersChange={(next) => setList(normalizeProviders(next))}
    />
  );
}

const shell = () => document.querySelector(".active-api-shell") as HTMLElement;
const drawnRows = () => [...shell().querySelectorAll(".model-row .model-row-name")].map((n) => n.textContent);
const apimart = () => providers.find((p) => p.id === "apimart")!;

beforeEach(() => {
  render(<Harness />);
  classified.mockClear();
});
afterEach(cleanup);

describe("a provider with 600 models", () => {
  it("draws a window of rows and moves it with the scroll position", () => {
    expect(shell().querySelector(".model-picker-head")?.textContent).toContain("当前显示 600 个");
    const first = drawnRows();
    expect(first[0]).toBe(manyModels[0]);
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(40);

    const box = shell().querySelector(".model-list") as HTMLElement;
    act(() => {
      box.scrollTop = 58 * 300;
      fireEvent.scroll(box);
    });
    const later = drawnRows();
    expect(later).toContain(manyModels[300]);
    expect(later).not.toContain(manyModels[0]);
    expect(later.length).toBeLessThan(40);
  });

  it("a Base URL keystroke changes the provider without reclassifying the models", () => {
    fireEvent.change(shell().querySelector(".provider-base-url") as HTMLInputElement, { target: { value: "https://relay.example/v1" } });
    expect(apimart().baseURL).toBe("https://relay.example/v1");
    expect(classified).not.toHaveBeenCalled();

    // A row's checkbox then edits the provider as it now is.
    fireEvent.click(shell().querySelector(`[aria-label="启用 ${manyModels[1]}"]`) as HTMLInputElement);
    expect(apimart().models).not.toContain(manyModels[1]);
    expect(apimart().baseURL).toBe("https://relay.example/v1");
  });

  it("a search keystroke filters the classified list without classifying it again", () => {
    fireEvent.change(shell().querySelector('[aria-label="搜索模型名"]') as HTMLInputElement, { target: { value: "image-59" } });
    expect(classified).not.toHaveBeenCalled();
    expect(drawnRows()).toEqual(manyModels.filter((id) => id.includes("image-59")));
  });
});
