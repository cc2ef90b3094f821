import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeLog, sanitizeLogForExport, type LogRecord } from "../../shell/logs";
import { defaultAppPreferences, type AppPreferences } from "../../shell/preferences";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import type { LogsPageInputs } from "../pageInputs";
import LogsPage from "./LogsPage";

let fake: FakeHost;

const at = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, 0) + i * 1000).toISOString();
const logsOf = (n: number, over: Partial<LogRecord> = {}) =>
  Array.from({ length: n }, (_, i) =>
    makeLog({ id: `log_${i}`, level: "info", category: "app", scope: "测试", event: "e", message: `消息 ${i}`, createdAt: at(n - i), ...over }),
  );

function inputs(over: Partial<LogsPageInputs> = {}): LogsPageInputs {
  return {
    logs: [],
    preferences: defaultAppPreferences(),
    hasMore: false,
    loading: false,
    loadMore: vi.fn(async () => undefined),
    changePreferences: vi.fn(),
    clearVisibleLogs: vi.fn(),
    pruneLocalLogs: vi.fn(async () => undefined),
    clearLocalLogs: vi.fn(async () => undefined),
    addLogs: vi.fn(),
    exportJson: vi.fn(async () => "/home/u/x.json"),
    sanitizeLogForExport,
    ...over,
  };
}

async function show(props: LogsPageInputs) {
  const view = render(<LogsPage {...props} />);
  await act(async () => {
    await Promise.resolve();
  });
  return view;
}

beforeEach(() => {
  fake = installFakeHost();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe("logs page", () => {
  it("offers only present modules, filters by level, and stores the retention input clamped", async () => {
    const logs = [...logsOf(3), makeLog({ level: "error", category: "provider", scope: "s", event: "x", message: "坏了", createdAt: at(5) }), makeLog({ level: "debug", category: "my-area", scope: "s", event: "y", message: "d", createdAt: at(4) })];
    const props = inputs({ logs });
    const { container } = await show(props);
    const moduleSelect = screen.getByDisplayValue("全部模块") as HTMLSelectElement;
    expect([...moduleSelect.options].map((o) => o.textContent)).toEqual(["全部模块", "供应商", "my-area", "应用"]);
    fireEvent.change(screen.getByDisplayValue("全部级别"), { target: { value: "error" } });
    await act(async () => undefined);
    expect([...container.querySelectorAll(".log-row")].map((r) => r.querySelector(".log-message")!.textContent)).toEqual(["坏了"]);
    const retention = container.querySelector(".log-retention-field input") as HTMLInputElement;
    fireEvent.change(retention, { target: { value: "0" } });
    fireEvent.change(retention, { target: { value: "" } });
    expect((props.changePreferences as ReturnType<typeof vi.fn>).mock.calls.map(([p]) => (p as AppPreferences).logRetentionDays)).toEqual([1, 3]);
  });

  it("the test entry goes through the add-logs callback; a row opens its detail, whose copy takes the whole record", async () => {
    // About 20,000 characters of metadata in short values (each value stays under the log text cap).
    const metadata = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`k${i}`, "y".repeat(90)]));
    const big = makeLog({ id: "big", level: "error", category: "app", scope: "s", event: "big.event", message: "大", metadata });
    expect(JSON.stringify(metadata, null, 2).length).toBeGreaterThan(20_000);
    const props = inputs({ logs: [big] });
    await show(props);
    fireEvent.click(screen.getByText("测试错误"));
    // Under load a slow-query record may come first.
    const added = (props.addLogs as ReturnType<typeof vi.fn>).mock.calls.flatMap(([entries]) => entries as LogRecord[]);
    expect(added.filter((l) => l.event === "diagnostics.test_error")).toEqual([expect.objectContaining({ scope: "诊断测试", level: "error" })]);
    fireEvent.click(screen.getByText("大"));
    const dialog = screen.getByRole("dialog", { name: "定位详情" });
    fireEvent.click(within(dialog).getByText("展开调试详情"));
    const preview = dialog.querySelector(".log-code-block")!.textContent!;
    expect(preview.length).toBe(8000 + 2 + "... 内容较长，已截断预览。复制详情可获取完整日志。".length);
    const writeText = vi.fn(async (_t: string) => undefined);
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    fireEvent.click(within(dialog).getByText("复制详情"));
    await act(async () => undefined);
    expect(JSON.parse(writeText.mock.calls[0][0]).metadata).toEqual(metadata);
    vi.unstubAllGlobals();
  });

  it("the view export takes the 30 shown items when a database page is known", async () => {
    fake.seed("log", logsOf(45));
    const props = inputs({ logs: logsOf(45) });
    await show(props);
    await act(async () => undefined);
    fireEvent.click(screen.getByText("导出当前视图"));
    await act(async () => undefined);
    const [name, file, description] = (props.exportJson as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(name).toMatch(/^qavo-logs-view-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
    expect(description).toBe("QAVO 日志 JSON");
    expect(file).toMatchObject({ exportScope: "loaded_view", totalLogCount: 45, filteredLogCount: 45, databaseMatchCount: 45, exportedLogCount: 30 });
    const added = (props.addLogs as ReturnType<typeof vi.fn>).mock.calls.flatMap(([entries]) => entries as LogRecord[]);
    expect(added.find((l) => l.event === "logs.exported")).toMatchObject({ message: "已导出当前视图系统日志" });
  });

  it("prune and clear return to page 1 and ask the count and the page again", async () => {
    fake.seed("log", logsOf(70));
    const props = inputs({ logs: logsOf(70) });
    const { container } = await show(props);
    fireEvent.click(screen.getByText("下一页"));
    await act(async () => undefined);
    expect(screen.getByText("31-60 / 70")).toBeTruthy();
    for (const label of ["清理旧日志", "清空本地日志"]) {
      const before = [fake.callsOf("count_runtime_records").length, fake.callsOf("query_runtime_records").length];
      fireEvent.click(screen.getByText(label));
      await act(async () => undefined);
      expect(screen.getByText("1-30 / 70")).toBeTruthy();
      expect([fake.callsOf("count_runtime_records").length - before[0], fake.callsOf("query_runtime_records").length - before[1]]).toEqual([1, 1]);
      expect(fake.callsOf("query_runtime_records").at(-1)!.args).toMatchObject({ options: { offset: 0, limit: 30 } });
      fireEvent.click(screen.getByText("下一页"));
      await act(async () => undefined);
    }
    expect(props.pruneLocalLogs).toHaveBeenCalledTimes(1);
    expect(props.clearLocalLogs).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".log-row.active")).toBeNull();
  });
});
