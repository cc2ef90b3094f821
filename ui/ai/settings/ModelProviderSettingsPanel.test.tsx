// The model-and-API panel in the main window, against the loopback fake
// provider: the shell's real save, switch and provider-change operations
// behind it, provider traffic carried by the fake host to the fake.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "../../shell/desktopBridge";
import MainApp from "../../app/MainApp";
import { createMainWindowModel, type MainModel } from "../../shell/mainModel";
import type { LogRecord } from "../../shell/logs";
import { defaultAppPreferences } from "../../shell/preferences";
import { resetRuntimeSyncTransport } from "../../shell/runtimeSync";
import { FakeBroadcastChannel } from "../../shell/testing/fakeChannel";
import { installFakeHost, useFakeProvider, type FakeHost } from "../../shell/testing/fakeHost";
import { startFakeProvider, type FakeProviderServer } from "../../shell/testing/fakeProviderProcess.mjs";
import { providerPresets, type ProviderConfig } from "../../domain/providers";
import { ModelProviderSettingsPanel } from "./ModelProviderSettingsPanel";
import { SecretInput } from "./SecretInput";


let server: FakeProviderServer;
let fake: FakeHost;
let model: MainModel;

beforeAll(async () => {
  server = await startFakeProvider();
});
afterAll(async () => {
  await server?.stop();
});

beforeEach(async () => {
  await server.reset();
  localStorage.clear();
  FakeBroadcastChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeBroadcastChannel);
  resetRuntimeSyncTransport();
  bridge.setActiveWorkspaceDir("");
  fake = installFakeHost();
  useFakeProvider(fake, server.origin, { timeoutMs: 5000 });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

/** The main window on its settings page; `keyed` providers have a saved key. */
async function openSettings(keyed: string[] = ["apimart"]) {
  fake.shellState = {
    providers: [],
    keyPresence: Object.fromEntries(providerPresets.map((p) => [p.id, keyed.includes(p.id)])),
    preferences: {},
  };
  for (const id of keyed) fake.keys.set(`provider:${id}`, server.key);
  model = createMainWindowModel({ confirm: () => true });
  render(<MainApp createModel={() => model} />);
  await act(async () => {
    await model.whenStarted();
  });
  fireEvent.click(document.querySelector('.nav-item[title="系统设置"]') as HTMLElement);
  // The settings page is loaded on demand: slow under a full parallel run.
  await screen.findByRole("heading", { level: 2, name: "模型与 API 设置" });
  return within(document.querySelector(".active-api-shell") as HTMLElement);
}

const providerOf = (id: string) => model.getState().providers.find((p) => p.id === id)!;
const logsOf = (event: string) => model.getState().logs.filter((l) => l.event === event);
const eventOrder = (events: string[]) =>
  [...model.getState().logs].reverse().map((l) => l.event).filter((e) => events.includes(e));
const notices = () => [...document.querySelectorAll(".active-api-shell .inline-action-status")].map((n) => n.textContent);

describe("reading models", () => {
  it("without a key sends nothing and logs the block", async () => {
    const card = await openSettings([]);
    const before = providerOf("apimart");
    fireEvent.click(card.getByRole("button", { name: "读取模型" }));
    expect(await card.findByText("请先保存 API Key，再读取模型列表。")).toBeTruthy();
    expect(fake.callsOf("provider_request")).toHaveLength(0);
    expect(logsOf("provider.models.no_key")[0]).toMatchObject({
      level: "warning",
      category: "provider",
      scope: "模型与 API",
      providerId: "apimart",
      source: "ProviderSettings.readModels",
      recoverable: true,
    });
    expect(providerOf("apimart")).toBe(before);
  });

  it("fills catalogue and pool, keeping the current defaults enabled", async () => {
    await server.script([], ["gpt-5.4", "text-embedding-3-small", "gpt-image-2", "deepseek-chat"]);
    const card = await openSettings();
    fireEvent.click(card.getByRole("button", { name: "读取模型" }));
    expect(await card.findByText("已读取 4 个模型，当前默认模型已保留，并启用 5 个常用模型。")).toBeTruthy();
    const apimart = providerOf("apimart");
    // The defaults first (the text default is not in the list read), then the recommended ones.
    expect(apimart.models).toEqual(["gpt-5.4-mini", "gpt-image-2", "doubao-seedance-2.0", "gpt-5.4", "deepseek-chat"]);
    expect(apimart.modelCatalog).toEqual([
      "deepseek-chat",
      "gpt-5.4",
      "gpt-image-2",
      "text-embedding-3-small",
      "gpt-5.4-mini",
      "doubao-seedance-2.0",
    ]);
    expect(apimart).toMatchObject({ llmModel: "gpt-5.4-mini", visionModel: "gpt-5.4-mini", imageModel: "gpt-image-2" });
    expect(logsOf("provider.models.loaded")[0].metadata).toMatchObject({ modelCount: 4, enabledCount: 3 });
    // The change reaches the other windows, normalised, once the edits pause.
    await waitFor(() => {
      const sent = fake.emitted.filter((e) => e.event === "runtime-providers-updated").at(-1)?.payload as ProviderConfig[] | undefined;
      expect(sent?.find((p) => p.id === "apimart")?.models).toEqual(apimart.models);
    });
  });

  it("an empty list leaves the provider unchanged", async () => {
    await server.script([], []);
    const card = await openSettings();
    const before = providerOf("apimart");
    fireEvent.click(card.getByRole("button", { name: "读取模型" }));
    expect(await card.findByText("供应商没有返回可用模型。")).toBeTruthy();
    expect(providerOf("apimart")).toBe(before);
    expect(logsOf("provider.models.empty")[0]).toMatchObject({ level: "warning", recoverable: true });
  });

  it("a refused read leads with the authentication failure, shows the provider's error and changes nothing", async () => {
    await server.script([
      { path: "/v1/models", status: 401, json: { error: { message: "Invalid API key", type: "invalid_request_error", code: "invalid_api_key" } } },
    ]);
    const card = await openSettings();
    const before = providerOf("apimart");
    fireEvent.click(card.getByRole("button", { name: "读取模型" }));
    await waitFor(() => expect(notices().some((n) => n?.startsWith("Provider 鉴权失败：模型读取失败：HTTP 401，Invalid API key"))).toBe(true));
    expect(providerOf("apimart")).toBe(before);
    expect(logsOf("provider.models.failed")[0]).toMatchObject({
      level: "error",
      category: "provider",
      statusCode: 401,
      source: "ProviderSettings.readModels",
      metadata: expect.objectContaining({ providerId: "apimart", providerErrorCode: "invalid_api_key", statusCode: 401 }),
    });
  });
});

describe("connection test", () => {
  it("a server error page reads as its words, not its markup", async () => {
    await server.script([
      { method: "POST", path: "/v1/chat/completions", status: 500, contentType: "text/html", body: "<html><body>Internal Server Error</body></html>" },
    ]);
    const card = await openSettings();
    fireEvent.click(card.getByRole("button", { name: "测试 API" }));
    await waitFor(() => expect(notices()).toContain("文字模型测试失败：gpt-5.4-mini：HTTP 500，Internal Server Error"));
  });

  it("the model that answered becomes the text default", async () => {
    // The fake knows gpt-5.4 but not the current default gpt-5.4-mini.
    await server.script([], ["gpt-5.4", "gpt-image-2"]);
    const card = await openSettings();
    fireEvent.click(card.getByRole("button", { name: "测试 API" }));
    await waitFor(() => expect(notices().some((n) => /^文字模型连接成功：gpt-5\.4 · \d+ms · OK$/.test(n ?? ""))).toBe(true));
    expect(providerOf("apimart").llmModel).toBe("gpt-5.4");
    expect(card.getByRole("combobox", { name: "LLM 文字模型" })).toHaveProperty("value", "gpt-5.4");
    const sent = (await server.requests()).filter((r) => r.path === "/v1/chat/completions").map((r) => JSON.parse(atob(r.bodyBase64)).model);
    expect(sent).toEqual(["gpt-5.4-mini", "gpt-5.4"]);
  });
});

describe("saving the key", () => {
  const secret = "sk-panel-test-secret-6f1d2c";

  it("a saved key takes away the notices that asked for it", async () => {
    const card = await openSettings([]);
    fireEvent.click(card.getByRole("button", { name: "读取模型" }));
    fireEvent.click(card.getByRole("button", { name: "测试 API" }));
    await waitFor(() => expect(notices()).toEqual(expect.arrayContaining(["请先保存 API Key，再读取模型列表。", "请先保存 API Key，再测试 API。"])));
    fireEvent.change(card.getByPlaceholderText("只保存到本机钥匙串"), { target: { value: secret } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    expect(await card.findByText("API Key 已保存到本机安全存储。")).toBeTruthy();
    expect(notices().filter((n) => n?.includes("请先保存"))).toEqual([]);
  });

  it("a confirmed save leaves three records in order and empties the input", async () => {
    const card = await openSettings([]);
    const input = card.getByPlaceholderText("只保存到本机钥匙串") as HTMLInputElement;
    fireEvent.change(input, { target: { value: `  ${secret}  ` } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    expect(await card.findByText("API Key 已保存到本机安全存储。")).toBeTruthy();
    expect(fake.keys.get("provider:apimart")).toBe(secret);
    expect(input.value).toBe("");
    expect(eventOrder(["provider_key.save_started", "provider_key.saved", "provider_key.save_confirmed"])).toEqual([
      "provider_key.save_started",
      "provider_key.saved",
      "provider_key.save_confirmed",
    ]);
    // The log layer itself redacts members named like a key, the reference included.
    expect(logsOf("provider_key.save_confirmed")[0].metadata).toMatchObject({ saved: true });
    expect(card.getByRole("button", { name: "更新 Key" })).toBeTruthy();
    // The key went to the key store and nowhere else.
    const state = model.getState();
    const elsewhere = JSON.stringify([state.logs, state.providers, state.preferences, fake.emitted, [...fake.records.log.values()], fake.shellState, { ...localStorage }]);
    expect(elsewhere).not.toContain(secret);
  });

  it("a key of spaces is blocked and calls nothing", async () => {
    const card = await openSettings([]);
    fireEvent.change(card.getByPlaceholderText("只保存到本机钥匙串"), { target: { value: "    " } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    expect(await card.findByText("请先输入 API Key，再点击保存。")).toBeTruthy();
    expect(logsOf("provider_key.save_blocked")[0]).toMatchObject({ level: "warning", recoverable: true });
    expect(fake.callsOf("save_provider_key")).toHaveLength(0);
    expect(logsOf("provider_key.save_started")).toHaveLength(0);
  });

  it("a save that throws keeps the typed key and shows its real cause", async () => {
    const card = await openSettings([]);
    fake.failNext(
      "save_provider_key",
      "写入本地密钥文件失败：磁盘空间不足（No space left on device (os error 28)）。 | keyring:Couldn't access platform secure storage: no D-Bus session bus",
    );
    const input = card.getByPlaceholderText("只保存到本机钥匙串") as HTMLInputElement;
    fireEvent.change(input, { target: { value: secret } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    await waitFor(() => expect(notices().some((n) => n?.startsWith("API Key 保存失败：写入本地密钥文件失败：磁盘空间不足"))).toBe(true));
    expect(logsOf("provider_key.save_failed").find((l) => l.source === "SettingsPage.saveProviderKey")?.detail).toContain("磁盘空间不足");
    expect(input.value).toBe(secret);
    expect(logsOf("provider_key.save_failed").map((l) => l.source)).toEqual(
      expect.arrayContaining(["SettingsPage.saveProviderKey", "ProviderSettings.handleSaveKey"]),
    );
    expect(JSON.stringify(model.getState().logs)).not.toContain(secret);
  });
});

describe("a stored key that cannot be read", () => {
  const cause =
    "已保存的 API Key 无法读取：本机主密钥文件（keystore/master.key）不见了，本地密钥文件无法解密。重新保存这个 Provider 的 Key 即可替换。" +
    " | local_secure_store:本地密钥文件解密失败：主密钥不可用（No such file or directory (os error 2)）";

  it("is shown with its cause, never as not configured, is logged, and a new save replaces it", async () => {
    // The stored map still says present: start-up asks the host again.
    fake.unreadableKeys.set("provider:apimart", cause);
    const card = await openSettings(["apimart"]);
    await waitFor(() => expect(card.getAllByText("Key 无法读取")).toHaveLength(2));
    for (const state of card.getAllByText("Key 无法读取")) expect(state.getAttribute("title")).toBe(cause);
    expect(card.getByRole("alert").textContent).toBe(cause);
    expect(card.queryByText("未配置 Key")).toBeNull();
    expect(card.queryByText("未保存 Key")).toBeNull();
    expect(document.querySelector(".topbar-action .status")?.textContent).toBe("Key 无法读取");
    expect(screen.getByText(`${providerOf("apimart").name} · Key 无法读取`)).toBeTruthy();
    const logged = logsOf("provider.active_key_check_failed");
    expect(logged).toHaveLength(1);
    expect(logged[0]).toMatchObject({ level: "error", providerId: "apimart" });
    expect(logged[0].detail).toContain("本机主密钥文件（keystore/master.key）不见了");
    expect(model.getState().keyPresence.apimart).toBe(false);

    fireEvent.change(card.getByPlaceholderText("只保存到本机钥匙串"), { target: { value: "sk-new" } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    expect(await card.findByText("API Key 已保存到本机安全存储。")).toBeTruthy();
    expect(card.queryByText("Key 无法读取")).toBeNull();
    expect(card.getByText("Key 已保存")).toBeTruthy();
    expect(document.querySelector(".topbar-action .status")?.textContent).toBe("Key 已保存");
  });
});

describe("active provider", () => {
  it("switching to the fallback swaps the two with one preference change", async () => {
    await openSettings();
    const before = fake.emitted.filter((e) => e.event === "runtime-preferences-updated").length;
    fireEvent.change(screen.getByLabelText("切换 API 站点"), { target: { value: "apimart-mirror" } });
    expect(model.getState().selectedProviderId).toBe("apimart-mirror");
    expect(model.getState().preferences).toMatchObject({ defaultProviderId: "apimart-mirror", fallbackProviderId: "apimart" });
    expect(fake.emitted.filter((e) => e.event === "runtime-preferences-updated").length - before).toBe(1);
    expect(logsOf("provider.primary_changed")[0]).toMatchObject({
      providerId: "apimart-mirror",
      metadata: { previousProviderId: "apimart", fallbackProviderId: "apimart-mirror" },
    });
    const active = within(document.querySelector(".active-api-shell") as HTMLElement);
    expect(active.getByText("APIMart 镜像", { selector: ".active-api-summary strong" })).toBeTruthy();
  });

  it("a cleared default model stays cleared through the shell", async () => {
    const card = await openSettings();
    fireEvent.change(card.getByRole("combobox", { name: "视频生成模型" }), { target: { value: "" } });
    expect(providerOf("apimart").videoModel).toBe("");
    expect(logsOf("provider.model_slot.cleared")[0].metadata).toMatchObject({ slot: "videoModel", previousValue: "doubao-seedance-2.0" });
    expect(document.querySelector('.active-api-shell [data-slot="videoModel"] em')?.textContent).toBe("未配置");
  });
});

describe("a card remounted by switching the active provider", () => {
  it("keeps the typed key, the running test and its notice, and starts no second test", async () => {
    await openSettings(["apimart", "apimart-mirror"]);
    await server.script([{ method: "POST", path: "/v1/chat/completions", delayMs: 800, json: { choices: [{ message: { role: "assistant", content: "OK" } }], model: "gpt-5.4-mini" } }]);
    const mirror = () => within(document.querySelector('.provider-settings-list [data-provider-id="apimart-mirror"]') as HTMLElement);
    fireEvent.click(mirror().getByRole("button", { name: "展开" }));
    fireEvent.change(mirror().getByPlaceholderText("只保存到本机钥匙串"), { target: { value: "sk-typed-not-saved" } });
    fireEvent.click(mirror().getByRole("button", { name: "测试 API" }));
    await waitFor(async () => expect((await server.requests()).filter((r) => r.path === "/v1/chat/completions")).toHaveLength(1));

    fireEvent.change(screen.getByLabelText("切换 API 站点"), { target: { value: "apimart-mirror" } });
    const active = within(document.querySelector('.active-api-shell [data-provider-id="apimart-mirror"]') as HTMLElement);
    expect((active.getByPlaceholderText("只保存到本机钥匙串") as HTMLInputElement).value).toBe("sk-typed-not-saved");
    const test = active.getByRole("button", { name: "测试中" }) as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    fireEvent.click(test);
    await waitFor(() => expect(active.getByText(/^文字模型连接成功：/)).toBeTruthy());
    expect((active.getByRole("button", { name: "测试 API" }) as HTMLButtonElement).disabled).toBe(false);
    expect((await server.requests()).filter((r) => r.path === "/v1/chat/completions")).toHaveLength(1);
    expect(logsOf("provider.text_model_test.started")).toHaveLength(1);
  });

  it("a key typed while the save runs is not emptied by its success", async () => {
    let answer!: (saved: boolean) => void;
    const onSaveKey = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    render(
      <ModelProviderSettingsPanel
        providers={providerPresets.map((p) => structuredClone(p))}
        keyPresence={{}}
        preferences={defaultAppPreferences()}
        selectedProviderId="apimart"
        onSelectedProviderChange={vi.fn()}
        onSaveKey={onSaveKey}
        onLog={vi.fn()}
        onPreferencesChange={vi.fn()}
        onProvidersChange={vi.fn()}
      />,
    );
    const card = within(document.querySelector(".active-api-shell") as HTMLElement);
    const input = card.getByPlaceholderText("只保存到本机钥匙串") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "sk-first" } });
    fireEvent.click(card.getByRole("button", { name: "保存 Key" }));
    fireEvent.change(input, { target: { value: "sk-second" } });
    await act(async () => answer(true));
    expect(onSaveKey).toHaveBeenCalledWith(expect.objectContaining({ id: "apimart" }), "sk-first");
    expect(input.value).toBe("sk-second");
    expect(card.getByText("API Key 已保存到本机安全存储。")).toBeTruthy();
  });
});

function renderPanel(providers: ProviderConfig[], onProvidersChange = vi.fn(), extra: { onLog?: (l: LogRecord[]) => void; openExternal?: (url: string) => Promise<unknown> } = {}) {
  render(
    <ModelProviderSettingsPanel
      {...extra}
      providers={providers}
      keyPresence={{}}
      preferences={defaultAppPreferences()}
      selectedProviderId="apimart"
      onSelectedProviderChange={vi.fn()}
      onSaveKey={vi.fn()}
      onLog={extra.onLog ?? vi.fn()}
      onPreferencesChange={vi.fn()}
      onProvidersChange={onProvidersChange}
    />,
  );
  return onProvidersChange;
}

describe("presets", () => {
  it("the external strip offers a missing relay and adds it after the mirror", () => {
    const stored = providerPresets.filter((p) => p.id !== "evolink");
    const onProvidersChange = renderPanel([...stored]);
    const strip = document.querySelector(".provider-preset-strip.external") as HTMLElement;
    expect(strip.textContent).toBe("添加外部中转 APIEvoLink.AI");
    fireEvent.click(within(strip).getByRole("button", { name: "EvoLink.AI" }));
    const list = onProvidersChange.mock.calls[0][0] as ProviderConfig[];
    expect(list.map((p) => p.id).slice(0, 4)).toEqual(["apimart", "apimart-mirror", "evolink", "custom-openai-compatible"]);
    expect(list).toHaveLength(providerPresets.length);
  });
});

describe("sign-up link", () => {
  it.each([
    ["opens the page and logs it", undefined, ["provider.register_link_opened"]],
    ["logs a refusal of the host", "只能打开 http 或 https 地址", ["provider.register_link_opened", "provider.register_link_open_failed"]],
  ])("%s", async (_why, refusal, events) => {
    const logs: LogRecord[] = [];
    const openExternal = vi.fn(async () => {
      if (refusal) throw refusal;
      return true;
    });
    renderPanel(providerPresets.map((p) => structuredClone(p)), vi.fn(), { onLog: (l) => logs.push(...l), openExternal });
    fireEvent.click(screen.getByRole("button", { name: "注册 / 获取 Key" }));
    await waitFor(() => expect(logs.map((l) => l.event)).toEqual(events));
    expect(openExternal).toHaveBeenCalledWith("https://apimart.ai/register");
    // The log layer keeps addresses out of records.
    expect(logs[0].metadata).toEqual({ providerName: "APIMart", registerUrl: "[redacted-url]" });
    if (refusal) expect(logs[1]).toMatchObject({ level: "error", detail: refusal, source: "ModelProviderSettingsPanel.openProviderRegister" });
  });

  it("is shown only for providers with a sign-up page", () => {
    const list = providerPresets.map((p) => structuredClone(p));
    render(
      <ModelProviderSettingsPanel
        providers={list}
        keyPresence={{}}
        preferences={defaultAppPreferences()}
        selectedProviderId="openai"
        onSelectedProviderChange={vi.fn()}
        onSaveKey={vi.fn()}
        onLog={vi.fn()}
        onPreferencesChange={vi.fn()}
        onProvidersChange={vi.fn()}
      />,
    );
    expect(screen.queryByRole("button", { name: "注册 / 获取 Key" })).toBeNull();
  });
});

describe("SecretInput", () => {
  it("toggles between a password and a text field, naming the action it performs", () => {
    const onChange = vi.fn();
    render(<SecretInput value="abc" onChange={onChange} revealLabel="显示 Key" hideLabel="隐藏 Key" />);
    const input = document.querySelector(".secret-input input") as HTMLInputElement;
    const toggle = screen.getByRole("button", { name: "显示 Key" });
    expect([input.type, toggle.title, toggle.getAttribute("aria-pressed"), toggle.className]).toEqual(["password", "显示 Key", "false", "secret-input-toggle"]);
    fireEvent.click(toggle);
    expect([input.type, toggle.title, toggle.getAttribute("aria-label"), toggle.getAttribute("aria-pressed")]).toEqual(["text", "隐藏 Key", "隐藏 Key", "true"]);
    fireEvent.change(input, { target: { value: "abcd" } });
    expect(onChange).toHaveBeenCalledWith("abcd");
  });

  it("defaults to the password labels", () => {
    render(<SecretInput value="" onChange={vi.fn()} />);
    expect(screen.getByRole("button", { name: "显示密码" }).getAttribute("type")).toBe("button");
  });
});
